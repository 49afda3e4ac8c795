// The eight-lane forms. This file alone is compiled with AVX2 enabled (FMA
// stays off, so products are never fused into sums). It instantiates the
// kernels of FastPolar.h and TimeAndPitch.h on its own vector type only, so
// nothing that other files instantiate too (and might take from here) carries
// AVX2 instructions.

#include "Utils/DSP/FastPolarWide.h"

#if defined(__AVX2__) && !defined(__FMA__)

#include <immintrin.h>

// The eight-lane type and its helpers come before FastPolar.h, whose kernels
// call them qualified (simd::select, ...) and so see only what is declared
// ahead of them. Each gives the SSE float_x4's result lane for lane.
namespace tessera::audio::simd
{
// Inline, so that qualified calls (simd::abs) find these next to the float forms.
inline namespace avx2
{
struct float_x8
{
    __m256 v;

    float_x8() noexcept : v(_mm256_setzero_ps()) {}
    float_x8(float value) noexcept : v(_mm256_set1_ps(value)) {}
    explicit float_x8(__m256 value) noexcept : v(value) {}

    static float_x8 load(const float* p) noexcept { return float_x8(_mm256_loadu_ps(p)); }
    void store(float* p) const noexcept { _mm256_storeu_ps(p, v); }

    friend float_x8 operator+(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_add_ps(a.v, b.v)); }
    friend float_x8 operator-(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_sub_ps(a.v, b.v)); }
    friend float_x8 operator*(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_mul_ps(a.v, b.v)); }
    friend float_x8 operator/(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_div_ps(a.v, b.v)); }
    friend float_x8 operator-(float_x8 a) noexcept { return float_x8(_mm256_xor_ps(a.v, _mm256_set1_ps(-0.f))); }

    // The predicates of cmpltps, cmpleps, cmpeqps and cmpneqps (NaN: false, false, false, true).
    friend float_x8 operator<(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OS)); }
    friend float_x8 operator<=(float_x8 a, float_x8 b) noexcept
    {
        return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_LE_OS));
    }
    friend float_x8 operator>(float_x8 a, float_x8 b) noexcept { return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OS)); }
    friend float_x8 operator>=(float_x8 a, float_x8 b) noexcept
    {
        return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_GE_OS));
    }
    friend float_x8 operator==(float_x8 a, float_x8 b) noexcept
    {
        return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ));
    }
    friend float_x8 operator!=(float_x8 a, float_x8 b) noexcept
    {
        return float_x8(_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ));
    }
};

inline float_x8 abs(float_x8 a) noexcept
{
    return float_x8(_mm256_andnot_ps(_mm256_set1_ps(-0.f), a.v));
}
inline float_x8 min(float_x8 a, float_x8 b) noexcept
{
    return float_x8(_mm256_min_ps(a.v, b.v));
}
inline float_x8 max(float_x8 a, float_x8 b) noexcept
{
    return float_x8(_mm256_max_ps(a.v, b.v));
}
inline float_x8 rsqrt_estimate(float_x8 a) noexcept
{
    return float_x8(_mm256_rsqrt_ps(a.v));
}
inline float_x8 copysign(float_x8 a, float_x8 b) noexcept
{
    const __m256 sign = _mm256_set1_ps(-0.f);
    return float_x8(_mm256_or_ps(_mm256_andnot_ps(sign, a.v), _mm256_and_ps(sign, b.v)));
}
// Masks come from comparisons (every bit of a lane set or clear), where
// blending by the lane's top bit picks what and/andnot/or would.
inline float_x8 select(float_x8 mask, float_x8 a, float_x8 b) noexcept
{
    return float_x8(_mm256_blendv_ps(b.v, a.v, mask.v));
}
// The four-lane forms convert to integers and back, restore the sign and keep
// values of 2^23 and more (and NaN) as they are: what rounding in place gives.
inline float_x8 floor(float_x8 a) noexcept
{
    return float_x8(_mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
inline float_x8 rint(float_x8 a) noexcept
{
    return float_x8(_mm256_round_ps(a.v, _MM_FROUND_CUR_DIRECTION));
}
} // namespace avx2
} // namespace tessera::audio::simd

#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/TimeAndPitch.h"

namespace tessera::audio::fastpolar::wide
{

using simd::float_x8;

namespace
{
// Bins k..k+7 of an interleaved spectrum as eight real and eight imaginary
// parts. The halves are loaded so that one in-lane shuffle puts them in order.
inline void loadBins(const float* interleaved, __m256& re, __m256& im) noexcept
{
    const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(interleaved)),
                                          _mm_loadu_ps(interleaved + 8), 1); // bins 0, 1 | 4, 5
    const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(interleaved + 4)),
                                          _mm_loadu_ps(interleaved + 12), 1); // bins 2, 3 | 6, 7
    re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// The inverse of loadBins.
inline void storeBins(float* interleaved, __m256 re, __m256 im) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(re, im);  // re0 im0 re1 im1 | re4 im4 re5 im5
    const __m256 high = _mm256_unpackhi_ps(re, im); // re2 im2 re3 im3 | re6 im6 re7 im7
    _mm_storeu_ps(interleaved, _mm256_castps256_ps128(low));
    _mm_storeu_ps(interleaved + 4, _mm256_castps256_ps128(high));
    _mm_storeu_ps(interleaved + 8, _mm256_extractf128_ps(low, 1));
    _mm_storeu_ps(interleaved + 12, _mm256_extractf128_ps(high, 1));
}
} // namespace

int spectrumToMagnitudePhase(const float* interleaved_spectrum, float* mag, float* phase, int numBins) noexcept
{
    int k = 0;
    for (; k + 8 <= numBins; k += 8)
    {
        __m256 re8, im8;
        loadBins(interleaved_spectrum + 2 * k, re8, im8);
        const float_x8 re(re8), im(im8);
        fastSqrt(re * re + im * im).store(mag + k);
        fastAtan2(im, re).store(phase + k);
    }
    _mm256_zeroupper();
    return k;
}

int unwrapAndMagnitudePhaseToSpectrum(const float* mag, float* phase, float* interleaved_spectrum, int numBins) noexcept
{
    int k = 0;
    for (; k + 8 <= numBins; k += 8)
    {
        float_x8 p = float_x8::load(phase + k);
        p = p - float_x8(kTwoPi) * simd::rint(p * float_x8(kInvTwoPi));
        p.store(phase + k);
        float_x8 s, c;
        fastSinCos(p, s, c);
        const float_x8 m = float_x8::load(mag + k);
        storeBins(interleaved_spectrum + 2 * k, (m * c).v, (m * s).v);
    }
    _mm256_zeroupper();
    return k;
}

int spectrumToPowerInPlace(float* interleaved_spectrum, int numBins) noexcept
{
    // In place, without de-interleaving: each square plus its pair's square
    // (re^2 + im^2 in the real lane, the same order of operands as the four-bin
    // form), and zero in the imaginary lane.
    const __m256 zero = _mm256_setzero_ps();
    const auto powerOfFourBins = [zero](float* p)
    {
        const __m256 x = _mm256_loadu_ps(p);
        const __m256 squares = _mm256_mul_ps(x, x);
        const __m256 power = _mm256_add_ps(squares, _mm256_permute_ps(squares, _MM_SHUFFLE(2, 3, 0, 1)));
        _mm256_storeu_ps(p, _mm256_blend_ps(power, zero, 0xaa));
    };
    int k = 0;
    for (; k + 8 <= numBins; k += 8)
    {
        powerOfFourBins(interleaved_spectrum + 2 * k);
        powerOfFourBins(interleaved_spectrum + 2 * k + 8);
    }
    _mm256_zeroupper();
    return k;
}

int multiplyInto(float* dst, const float* src, const float* w, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        (float_x8::load(src + i) * float_x8::load(w + i)).store(dst + i);
    _mm256_zeroupper();
    return i;
}

int multiplyAddInto(float* dst, const float* src, const float* w, float gain, int n) noexcept
{
    int i = 0;
    const float_x8 g(gain);
    for (; i + 8 <= n; i += 8)
        (float_x8::load(dst + i) + float_x8::load(src + i) * float_x8::load(w + i) * g).store(dst + i);
    _mm256_zeroupper();
    return i;
}

int scaleAddInto(float* dst, const float* src, float gain, int n) noexcept
{
    int i = 0;
    const float_x8 g(gain);
    for (; i + 8 <= n; i += 8)
        (float_x8::load(dst + i) + float_x8::load(src + i) * g).store(dst + i);
    _mm256_zeroupper();
    return i;
}

int resamplePositions(double start, double increment, double span, int maxCount, int* offsets,
                      float* fractions) noexcept
{
    // The scalar loop's operations on four positions: k * increment, start
    // plus that, truncation, and the fraction rounded to float. The first
    // position at or past the span ends it (positions only grow).
    const __m256d first = _mm256_set1_pd(start), step = _mm256_set1_pd(increment), end = _mm256_set1_pd(span);
    __m256d k = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    int count = 0;
    for (; count + 4 <= maxCount; count += 4, k = _mm256_add_pd(k, _mm256_set1_pd(4.0)))
    {
        const __m256d advance = _mm256_mul_pd(k, step);
        const __m256d t = _mm256_add_pd(first, advance);
        const __m128i whole = _mm256_cvttpd_epi32(t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + count), whole);
        _mm_storeu_ps(fractions + count, _mm256_cvtpd_ps(_mm256_sub_pd(t, _mm256_cvtepi32_pd(whole))));
        const int inside = _mm256_movemask_pd(_mm256_cmp_pd(advance, end, _CMP_LT_OQ));
        if (inside != 0xf)
        {
            count += __builtin_ctz(unsigned(~inside));
            break;
        }
    }
    _mm256_zeroupper();
    return count;
}

int resampleLagrange6(const float* taps, const int* offsets, const float* fractions, int count, float* out) noexcept
{
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        // Rows k + j and k + j + 4 share a register as its low and high
        // halves, so that transposing within the halves gives each tap of all
        // eight outputs in one register, in order.
        const auto rows = [&](int j, int tap)
        {
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(taps + offsets[k + j] + tap)),
                                        _mm_loadu_ps(taps + offsets[k + j + 4] + tap), 1);
        };
        const __m256 r0 = rows(0, 0), r1 = rows(1, 0), r2 = rows(2, 0), r3 = rows(3, 0);
        const __m256 low01 = _mm256_unpacklo_ps(r0, r1), low23 = _mm256_unpacklo_ps(r2, r3);
        const __m256 high01 = _mm256_unpackhi_ps(r0, r1), high23 = _mm256_unpackhi_ps(r2, r3);
        const float_x8 ym2(_mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(1, 0, 1, 0)));
        const float_x8 ym1(_mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(3, 2, 3, 2)));
        const float_x8 y0(_mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(1, 0, 1, 0)));
        const float_x8 y1(_mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(3, 2, 3, 2)));
        // Taps 2 and 3 from the rows' elements 4 and 5.
        const __m256 u01 = _mm256_unpackhi_ps(rows(0, 2), rows(1, 2)), u23 = _mm256_unpackhi_ps(rows(2, 2), rows(3, 2));
        const float_x8 y2(_mm256_shuffle_ps(u01, u23, _MM_SHUFFLE(1, 0, 1, 0)));
        const float_x8 y3(_mm256_shuffle_ps(u01, u23, _MM_SHUFFLE(3, 2, 3, 2)));
        audio::interpolateLagrange6(ym2, ym1, y0, y1, y2, y3, float_x8::load(fractions + k)).store(out + k);
    }
    _mm256_zeroupper();
    return k;
}

} // namespace tessera::audio::fastpolar::wide

#else

// Built without AVX2 (another architecture, or the flag not applied): the
// four-bin forms do all the work.
namespace tessera::audio::fastpolar::wide
{
int spectrumToMagnitudePhase(const float*, float*, float*, int) noexcept
{
    return 0;
}
int unwrapAndMagnitudePhaseToSpectrum(const float*, float*, float*, int) noexcept
{
    return 0;
}
int spectrumToPowerInPlace(float*, int) noexcept
{
    return 0;
}
int multiplyInto(float*, const float*, const float*, int) noexcept
{
    return 0;
}
int multiplyAddInto(float*, const float*, const float*, float, int) noexcept
{
    return 0;
}
int scaleAddInto(float*, const float*, float, int) noexcept
{
    return 0;
}
int resamplePositions(double, double, double, int, int*, float*) noexcept
{
    return 0;
}
int resampleLagrange6(const float*, const int*, const float*, int, float*) noexcept
{
    return 0;
}
} // namespace tessera::audio::fastpolar::wide

#endif
