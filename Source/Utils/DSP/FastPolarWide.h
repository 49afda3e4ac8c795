#pragma once

// Eight-bin forms of the fastpolar conversions, and of the phase vocoder's
// window products and resampler, for processors with AVX2, chosen at run
// time. Each one applies the very operations of the four-lane (or scalar)
// form to more lanes (no fused multiply-add, the same estimate instruction),
// so a value comes out the same bit for bit whichever form computed it.
//
// Each function handles a leading part of the array (whole groups of lanes)
// and returns how many elements it did: 0 where AVX2 is missing (or the
// library was built without these forms), so that the caller's own loop
// takes over from there. Arrays as for the four-bin forms (16-byte aligned)
// unless stated otherwise.

#include <atomic>

namespace tessera::audio::fastpolar::wide
{

// Switched off only by tests that compare the two paths; any thread may read it.
inline std::atomic<bool> enabled{true};

// True when the eight-bin forms are enabled and this processor and the
// operating system run AVX2 code. Call the functions below only then.
inline bool available() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    return enabled.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

int spectrumToMagnitudePhase(const float* interleaved_spectrum, float* mag, float* phase, int numBins) noexcept;
int unwrapAndMagnitudePhaseToSpectrum(const float* mag, float* phase, float* interleaved_spectrum,
                                      int numBins) noexcept;
int spectrumToPowerInPlace(float* interleaved_spectrum, int numBins) noexcept;

// The window and overlap-add products (see FastPolar.h), on arrays of any alignment.
int multiplyInto(float* dst, const float* src, const float* w, int n) noexcept;
int multiplyAddInto(float* dst, const float* src, const float* w, float gain, int n) noexcept;
int scaleAddInto(float* dst, const float* src, float gain, int n) noexcept;

// The time-and-pitch engine's resampler (see TimeAndPitch.cpp): the read
// positions (whole-sample offsets and fractions), four at a time in doubles,
// and the 6-point Lagrange interpolation at them, eight outputs at a time.
int resamplePositions(double start, double increment, double span, int maxCount, int* offsets,
                      float* fractions) noexcept;
int resampleLagrange6(const float* taps, const int* offsets, const float* fractions, int count, float* out) noexcept;

} // namespace tessera::audio::fastpolar::wide
