#pragma once

// Real FFT between a Signal32 of N points and a ComplexSignal32 of N/2 + 1 bins,
// channel by channel, on FFTW (single precision): a complex FFT of N/2 points
// over the samples in pairs, and a vectorised pass between its spectrum and
// the real one (see RealFftSplit.h).
//
// Scaling and layout:
//  - forwardReal gives the unscaled DFT X[k] = sum_n x[n] e^(-2 pi i k n / N);
//    bin 0 holds (X[0], 0) and the real Nyquist coefficient X[N/2] sits in the
//    imaginary part of bin N/2, whose real part is 0. Every bin's magnitude is
//    right; the Nyquist bin's phase reads +-pi/2.
//  - inverseReal gives N times the normalised inverse DFT (forward then inverse
//    returns N x). It ignores bin 0's imaginary part and bin N/2's real part.
//
// N is even, at least 2; FFTW is fastest where its prime factors are 2, 3
// and 5. allocate(), which owners call from setup,
// takes the process-wide plans of that size (made by the first user, from
// wisdom measured at build time for the sizes in use, so in well under a
// millisecond; released with FFTW's planner state by the last). Planning is
// serialised across the process because FFTW's planner is not thread-safe and
// several plug-in instances may set up at once. Transforms run on the calling
// thread without locks or allocation, as long as the time series keeps the
// allocated size (otherwise they re-plan first).

#include "Utils/DSP/Signals.h"

#include <cstdint>

namespace tessera::audio
{

class FourierTransform
{
  public:
    FourierTransform() = default;
    ~FourierTransform();

    FourierTransform(const FourierTransform&) = delete;
    FourierTransform& operator=(const FourierTransform&) = delete;

    // Frees the current plans and buffers, then plans for N = size points
    // (nothing is allocated for size <= 0).
    void allocate(int size);

    void forwardReal(const Signal32& timeSeries, ComplexSignal32& spectrum);
    void inverseReal(const ComplexSignal32& spectrum, Signal32& timeSeries);

    int getSize() const noexcept { return size; }
    int getLog2Size() const noexcept { return log2Size; } // floor(log2 N)
    // True when the plans in use are the measured ones of the embedded wisdom
    // (false for sizes it does not cover, which run on the planner's estimate).
    bool usesMeasuredPlans() const noexcept { return measuredPlans; }

  private:
    void _free();

    // FFTW plans (fftwf_plan) of the complex transforms of N / 2 points,
    // kept opaque here so that users need not see fftw3.h.
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    const float* twiddles = nullptr; // of the shared plans: realfft's sine pairs, then signed cosines
    // Scratch, FFTW-aligned: N floats of time series (for callers' buffers
    // of another alignment), N/2 + 1 bins (for spectra too short to hold
    // every bin) and the N/2 complex values of the half-size transform.
    float* timeScratch = nullptr;
    float* binScratch = nullptr;
    float* halfScratch = nullptr;
    int size = 0;
    int log2Size = 0;
    bool measuredPlans = false;
};

} // namespace tessera::audio
