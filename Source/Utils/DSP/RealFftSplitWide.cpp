// Four-bin (AVX2) form of realfft's pass between the half-size complex
// spectrum and the real one: the very operations of the two-bin form on twice
// the lanes (no fused multiply-add), so the bins come out the same bit for bit.
// Only this file is built with AVX2; callers ask fastpolar::wide::available().

#include "Utils/DSP/RealFftSplitWide.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace tessera::audio::realfft::wide
{

namespace
{
inline __m256 reverseBins(__m256 v) noexcept
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(0, 1, 2, 3)));
}

template <bool inverse>
int pairsOf(const float* in, float* out, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    const __m256 conj = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    const __m256 f = _mm256_set1_ps(inverse ? 1.f : 0.5f), cosSign = _mm256_set1_ps(inverse ? -0.f : 0.f);
    const __m256 negate = _mm256_set1_ps(-0.f);
    int k = 1;
    for (; k + 3 < M - k - 3; k += 4)
    {
        const __m256 a = _mm256_loadu_ps(in + 2 * k);
        const __m256 b = _mm256_xor_ps(reverseBins(_mm256_loadu_ps(in + 2 * (M - k - 3))), conj);
        const __m256 s = _mm256_add_ps(a, b), d = _mm256_sub_ps(a, b);
        const __m256 swapped = _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256 c = _mm256_xor_ps(_mm256_loadu_ps(cosSigned + 2 * k), cosSign);
        const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_xor_ps(_mm256_loadu_ps(sinPairs + 2 * k), negate), d),
                                       _mm256_mul_ps(c, swapped));
        _mm256_storeu_ps(out + 2 * k, _mm256_mul_ps(f, _mm256_add_ps(s, t)));
        const __m256 low = _mm256_xor_ps(_mm256_mul_ps(f, _mm256_sub_ps(s, t)), conj);
        _mm256_storeu_ps(out + 2 * (M - k - 3), reverseBins(low));
    }
    return k;
}
} // namespace

int splitPairs(const float* z, float* bins, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    return pairsOf<false>(z, bins, sinPairs, cosSigned, M);
}

int mergePairs(const float* bins, float* y, const float* sinPairs, const float* cosSigned, int M) noexcept
{
    return pairsOf<true>(bins, y, sinPairs, cosSigned, M);
}

} // namespace tessera::audio::realfft::wide

#else

namespace tessera::audio::realfft::wide
{
int splitPairs(const float*, float*, const float*, const float*, int) noexcept
{
    return 1;
}
int mergePairs(const float*, float*, const float*, const float*, int) noexcept
{
    return 1;
}
} // namespace tessera::audio::realfft::wide

#endif
