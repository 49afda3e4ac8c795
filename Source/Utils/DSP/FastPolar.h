#pragma once

// Fast conversions between interleaved complex spectra and magnitude/phase,
// and the vector helpers of the phase vocoder, four bins at a time.
//
// The approximations trade a few 1e-5 of accuracy for speed: the square root
// comes from the hardware reciprocal-square-root estimate refined by one Newton
// step, atan2 from a 7th-order odd polynomial on [0, 1] with quadrant folding,
// and sine/cosine from a refined parabola. Phases passed to the rectangular
// conversion must lie in [-pi, pi] (unwrap them first).
//
// Every kernel is written once for float_x4 and float, so the tail of an array
// gets the same arithmetic as its body; on processors with AVX2 the array
// conversions below take eight bins at a time through the same kernels
// (FastPolarWide.h). Arrays must be 16-byte aligned.

#include "Utils/DSP/FastPolarWide.h"
#include "Utils/DSP/SimdTypes.h"

namespace tessera::audio::fastpolar
{

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kQuarterPi = 0.78539816339745f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kInvTwoPi = 0.159154943091895f;
constexpr float kSmallestNormal = 1.17549435e-38f;

// sqrt(t) from the reciprocal-square-root estimate e and one Newton step; 0 for
// t below the smallest normal float (where the estimate is not usable).
template <typename V> inline V fastSqrt(V t) noexcept
{
    const V e = simd::rsqrt_estimate(t);
    const V m = t * e;
    const V root = V(0.5f) * m * (V(3.f) - t * e * e);
    return simd::select(t < V(kSmallestNormal), V(0.f), root);
}

// atan2(im, re) within the polynomial's error (about 1e-5 rad).
template <typename V> inline V fastAtan2(V im, V re) noexcept
{
    const V A = simd::abs(re);
    const V B = simd::abs(im) + V(1e-10f);
    const V a = simd::min(A, B) / simd::max(A, B);
    const V a2 = a * a;
    const V theta = a + a * a2 * (V(-0.32762277f) + a2 * (V(0.15931422f) - V(0.046496473f) * a2));
    const V s1 = simd::select(A - B >= V(0.f), V(1.f), V(-1.f));
    const V s2 = simd::copysign(V(1.f), re);
    const V folded = simd::abs(V(kHalfPi) + s2 * (s1 * (theta - V(kQuarterPi)) - V(kQuarterPi)));
    return simd::copysign(folded, im);
}

// sin(phi) and cos(phi) for phi in [-pi, pi].
template <typename V> inline void fastSinCos(V phi, V& s, V& c) noexcept
{
    const V y = V(1.2732395f) * phi - V(0.40528473f) * phi * simd::abs(phi);
    s = V(0.22401f) * (y * simd::abs(y) - y) + y;
    const V cosMagnitude = fastSqrt(simd::max(V(1.f) - s * s, V(0.f)));
    c = simd::select(simd::abs(phi) > V(kHalfPi), -cosMagnitude, cosMagnitude);
}

// The principal value v - 2 pi floor(v / 2 pi + 1/2).
template <typename V> inline V wrapPhase(V v) noexcept
{
    return v - V(kTwoPi) * simd::floor(v * V(kInvTwoPi) + V(0.5f));
}

// Interleaved (re, im) bins to magnitude and phase.
inline void spectrumToMagnitudePhase(const float* interleaved_spectrum, float* mag, float* phase, int numBins)
{
    TESSERA_ASSERT(simd::is_aligned(mag, 16) && simd::is_aligned(phase, 16) &&
                   simd::is_aligned(interleaved_spectrum, 16));
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        k = wide::spectrumToMagnitudePhase(interleaved_spectrum, mag, phase, numBins);
    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 a = _mm_load_ps(interleaved_spectrum + 2 * k);
        const __m128 b = _mm_load_ps(interleaved_spectrum + 2 * k + 4);
        const simd::float_x4 re(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const simd::float_x4 im(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        fastSqrt(re * re + im * im).store(mag + k);
        fastAtan2(im, re).store(phase + k);
    }
#endif
    for (; k < numBins; ++k)
    {
        const float re = interleaved_spectrum[2 * k];
        const float im = interleaved_spectrum[2 * k + 1];
        mag[k] = fastSqrt(re * re + im * im);
        phase[k] = fastAtan2(im, re);
    }
}

// Magnitude and accumulated phase to interleaved (re, im) bins, in one pass:
// each phase is first brought back to [-pi, pi] in place (phase -= 2 pi
// rint(phase / 2 pi)), then the bin is written from it.
inline void unwrapAndMagnitudePhaseToSpectrum(const float* mag, float* phase, float* interleaved_spectrum, int numBins)
{
    TESSERA_ASSERT(simd::is_aligned(mag, 16) && simd::is_aligned(phase, 16) &&
                   simd::is_aligned(interleaved_spectrum, 16));
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        k = wide::unwrapAndMagnitudePhaseToSpectrum(mag, phase, interleaved_spectrum, numBins);
    for (; k + 4 <= numBins; k += 4)
    {
        simd::float_x4 p = simd::float_x4::load(phase + k);
        p = p - simd::float_x4(kTwoPi) * simd::rint(p * simd::float_x4(kInvTwoPi));
        p.store(phase + k);
        simd::float_x4 s, c;
        fastSinCos(p, s, c);
        const simd::float_x4 m = simd::float_x4::load(mag + k);
        const __m128 re = (m * c).v;
        const __m128 im = (m * s).v;
        _mm_store_ps(interleaved_spectrum + 2 * k, _mm_unpacklo_ps(re, im));
        _mm_store_ps(interleaved_spectrum + 2 * k + 4, _mm_unpackhi_ps(re, im));
    }
#endif
    for (; k < numBins; ++k)
    {
        phase[k] = phase[k] - kTwoPi * simd::rint(phase[k] * kInvTwoPi);
        float s, c;
        fastSinCos(phase[k], s, c);
        interleaved_spectrum[2 * k] = mag[k] * c;
        interleaved_spectrum[2 * k + 1] = mag[k] * s;
    }
}

// Each interleaved (re, im) bin becomes (re^2 + im^2, 0): the power spectrum,
// whose inverse transform is the autocorrelation.
inline void spectrumToPowerInPlace(float* interleaved_spectrum, int numBins)
{
    TESSERA_ASSERT(simd::is_aligned(interleaved_spectrum, 16));
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        k = wide::spectrumToPowerInPlace(interleaved_spectrum, numBins);
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 a = _mm_load_ps(interleaved_spectrum + 2 * k);
        const __m128 b = _mm_load_ps(interleaved_spectrum + 2 * k + 4);
        const __m128 a2 = _mm_mul_ps(a, a), b2 = _mm_mul_ps(b, b);
        const __m128 power = _mm_add_ps(_mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_store_ps(interleaved_spectrum + 2 * k, _mm_unpacklo_ps(power, zero));
        _mm_store_ps(interleaved_spectrum + 2 * k + 4, _mm_unpackhi_ps(power, zero));
    }
#endif
    for (; k < numBins; ++k)
    {
        const float re = interleaved_spectrum[2 * k], im = interleaved_spectrum[2 * k + 1];
        interleaved_spectrum[2 * k] = re * re + im * im;
        interleaved_spectrum[2 * k + 1] = 0.f;
    }
}

// The element-wise products of windowing and overlap-adding, on arrays of any
// alignment that do not overlap:
//   multiplyInto:     dst[i] = src[i] * w[i]
//   multiplyAddInto:  dst[i] += src[i] * w[i] * gain
//   scaleAddInto:     dst[i] += src[i] * gain
inline void multiplyInto(float* dst, const float* src, const float* w, int n) noexcept
{
    int i = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        i = wide::multiplyInto(dst, src, w, n);
#endif
    for (; i + 4 <= n; i += 4)
        (simd::float_x4::load(src + i) * simd::float_x4::load(w + i)).store(dst + i);
    for (; i < n; ++i)
        dst[i] = src[i] * w[i];
}

inline void multiplyAddInto(float* dst, const float* src, const float* w, float gain, int n) noexcept
{
    int i = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        i = wide::multiplyAddInto(dst, src, w, gain, n);
#endif
    const simd::float_x4 g(gain);
    for (; i + 4 <= n; i += 4)
        (simd::float_x4::load(dst + i) + simd::float_x4::load(src + i) * simd::float_x4::load(w + i) * g)
            .store(dst + i);
    for (; i < n; ++i)
        dst[i] += src[i] * w[i] * gain;
}

inline void scaleAddInto(float* dst, const float* src, float gain, int n) noexcept
{
    int i = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (wide::available())
        i = wide::scaleAddInto(dst, src, gain, n);
#endif
    const simd::float_x4 g(gain);
    for (; i + 4 <= n; i += 4)
        (simd::float_x4::load(dst + i) + simd::float_x4::load(src + i) * g).store(dst + i);
    for (; i < n; ++i)
        dst[i] += src[i] * gain;
}

} // namespace tessera::audio::fastpolar
