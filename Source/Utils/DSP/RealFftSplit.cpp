#include "Utils/DSP/RealFftSplit.h"

#include "Utils/DSP/FastPolarWide.h"
#include "Utils/DSP/RealFftSplitWide.h"
#include "Utils/DSP/SimdTypes.h"

#include <cmath>

namespace tessera::audio::realfft
{

// With a = Z[k] and b = conj(Z[M - k]), s = a + b and d = a - b:
//   X[k] = (s + t) / 2 and X[M - k] = conj(s - t) / 2, with t = -i W^k d,
// where W = e^(-2 pi i / N) (W^(M - k) = -conj(W^k)); for the inverse, with
// a = X[k] and b = conj(X[M - k]):
//   Y[k] = s + u and Y[M - k] = conj(s - u), with u = i conj(W^k) d.
// In pairs of floats: t = -sin * d + cosSigned * swap(d) and
// u = -sin * d - cosSigned * swap(d). One pass over k < M / 2 gives both
// halves of the spectrum.

void makeTwiddles(int M, float* sinPairs, float* cosSigned) noexcept
{
    const double step = M_PI / double(M); // 2 pi / N
    for (int k = 0; k < M; ++k)
    {
        const float s = float(std::sin(step * k)), c = float(std::cos(step * k));
        sinPairs[2 * k] = sinPairs[2 * k + 1] = s;
        cosSigned[2 * k] = c;
        cosSigned[2 * k + 1] = -c;
    }
}

namespace
{
// Bins k and M - k from the input's bins k and M - k (the same bin when k = M / 2).
template <bool inverse>
inline void pairScalar(const float* in, float* out, const float* sinPairs, const float* cosSigned, int k,
                       int M) noexcept
{
    const int j = M - k;
    const float ar = in[2 * k], ai = in[2 * k + 1];
    const float br = in[2 * j], bi = -in[2 * j + 1];
    const float sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
    const float s = sinPairs[2 * k], c = inverse ? -cosSigned[2 * k] : cosSigned[2 * k];
    const float tr = -s * dr + c * di, ti = -s * di - c * dr;
    const float f = inverse ? 1.f : 0.5f;
    out[2 * k] = f * (sr + tr);
    out[2 * k + 1] = f * (si + ti);
    out[2 * j] = f * (sr - tr);
    out[2 * j + 1] = f * -(si - ti);
}

template <bool inverse>
void pairs(const float* in, float* out, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    int k = 1;
#if TESSERA_SIMD_BACKEND_SSE
    if (fastpolar::wide::available())
        k = inverse ? wide::mergePairs(in, out, sinPairs, cosSigned, M)
                    : wide::splitPairs(in, out, sinPairs, cosSigned, M);
    {
        // Bins k, k + 1 and their mirrors M - k, M - k - 1, which one load
        // with its halves swapped gives (and one store takes back).
        const __m128 conj = _mm_setr_ps(0.f, -0.f, 0.f, -0.f), f = _mm_set1_ps(inverse ? 1.f : 0.5f);
        const __m128 cosSign = _mm_set1_ps(inverse ? -0.f : 0.f);
        for (; k + 1 < M - k - 1; k += 2)
        {
            const __m128 a = _mm_loadu_ps(in + 2 * k);
            const __m128 mirrored = _mm_loadu_ps(in + 2 * (M - k - 1));
            const __m128 b = _mm_xor_ps(_mm_shuffle_ps(mirrored, mirrored, _MM_SHUFFLE(1, 0, 3, 2)), conj);
            const __m128 s = _mm_add_ps(a, b), d = _mm_sub_ps(a, b);
            const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 c = _mm_xor_ps(_mm_loadu_ps(cosSigned + 2 * k), cosSign);
            const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_xor_ps(_mm_loadu_ps(sinPairs + 2 * k), _mm_set1_ps(-0.f)), d),
                                        _mm_mul_ps(c, swapped));
            _mm_storeu_ps(out + 2 * k, _mm_mul_ps(f, _mm_add_ps(s, t)));
            const __m128 low = _mm_xor_ps(_mm_mul_ps(f, _mm_sub_ps(s, t)), conj);
            _mm_storeu_ps(out + 2 * (M - k - 1), _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
        }
    }
#endif
    for (; k <= M - k; ++k)
        pairScalar<inverse>(in, out, sinPairs, cosSigned, k, M);
}
} // namespace

void split(const float* z, float* bins, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    // Bins 0 and M: the sum and difference of the even and odd samples' sums.
    const float zr = z[0], zi = z[1];
    pairs<false>(z, bins, sinPairs, cosSigned, M);
    bins[0] = zr + zi;
    bins[1] = 0.f;
    bins[2 * M] = 0.f;
    bins[2 * M + 1] = zr - zi;
}

void merge(const float* bins, float* y, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    const float first = bins[0], nyquist = bins[2 * M + 1];
    pairs<true>(bins, y, sinPairs, cosSigned, M);
    y[0] = first + nyquist;
    y[1] = first - nyquist;
}

} // namespace tessera::audio::realfft
