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

// The real forward plan (its input, the caller's time series, is preserved)
// and the inverse one (it runs on a scratch copy whose contents it may
// destroy) for n points, made on FFTW-aligned scratch arrays: they execute on
// any arrays of the same alignment. A plan is null when FFTW_WISDOM_ONLY is
// given and no wisdom covers it. Not thread-safe (FFTW's planner is not).
inline Plans makePlans(int n, unsigned flags)
{
    float* time = fftwf_alloc_real(size_t(n));
    fftwf_complex* bins = fftwf_alloc_complex(size_t(n / 2 + 1));
    Plans plans;
    plans.forward = fftwf_plan_dft_r2c_1d(n, time, bins, flags | FFTW_PRESERVE_INPUT);
    plans.inverse = fftwf_plan_dft_c2r_1d(n, bins, time, flags | FFTW_DESTROY_INPUT);
    fftwf_free(time);
    fftwf_free(bins);
    return plans;
}

} // namespace tessera::audio::fftplanning
