#pragma once

// How the library makes its FFTW plans. Shared by the library and by the build
// step that measures the plans of the sizes in use ahead of time: its wisdom is
// embedded in the library, so that planning when a plug-in loads is a look-up
// rather than a measurement of several hundred milliseconds.
//
// Internal to the FFT code: include it only where FFTW itself is used.

#include <fftw3.h>

#include <cstddef>

namespace tessera::audio::fftplanning
{

// Transform sizes the library uses (the time-and-pitch engine, and the pitch
// analysis at the sizes it picks for the common sample rates); their plans are
// measured at build time.
constexpr int kMeasuredSizes[] = {4096, 4608, 5120, 6144, 8192};

// FFTW wisdom for kMeasuredSizes, generated at build time.
extern const char* const kEmbeddedWisdom;

struct Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// The complex forward and inverse plans of n / 2 points that a real transform
// of n points runs on (the forward one leaves its input, the caller's time
// series, as it was; the inverse one reads a scratch array it may destroy),
// made on FFTW-aligned scratch arrays: they execute on any arrays of the same
// alignment. A plan is null when FFTW_WISDOM_ONLY is given and no wisdom
// covers it. Not thread-safe (FFTW's planner is not).
inline Plans makePlans(int n, unsigned flags)
{
    const int half = n / 2;
    fftwf_complex* in = fftwf_alloc_complex(size_t(half));
    fftwf_complex* out = fftwf_alloc_complex(size_t(half));
    Plans plans;
    plans.forward = fftwf_plan_dft_1d(half, in, out, FFTW_FORWARD, flags | FFTW_PRESERVE_INPUT);
    plans.inverse = fftwf_plan_dft_1d(half, in, out, FFTW_BACKWARD, flags | FFTW_DESTROY_INPUT);
    fftwf_free(in);
    fftwf_free(out);
    return plans;
}

} // namespace tessera::audio::fftplanning
