#pragma once

// Real FFT between a Signal32 of N points and a ComplexSignal32 of N/2 + 1 bins,
// channel by channel, on FFTW (single precision).
//
// Scaling and layout:
//  - forwardReal gives the unscaled DFT X[k] = sum_n x[n] e^(-2 pi i k n / N);
//    bin 0 holds (X[0], 0) and the real Nyquist coefficient X[N/2] sits in the
//    imaginary part of bin N/2, whose real part is 0. Every bin's magnitude is
//    right; the Nyquist bin's phase reads +-pi/2.
//  - inverseReal gives N times the normalised inverse DFT (forward then inverse
//    returns N x). It ignores bin 0's imaginary part and bin N/2's real part.
//
// N is a power of two, at least 2. Plans are made in allocate(), which owners
// call from setup; planning is serialised across the process because FFTW's
// planner is not thread-safe and several plug-in instances may set up at once.
// Transforms run on the calling thread without locks or allocation, as long as
// the time series keeps the allocated size (otherwise they re-plan first).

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

    // How plans are chosen. Measured plans are the fastest FFTW finds by
    // timing candidates, so two processes may end up with different plans
    // whose results differ in the last bits; estimated plans are chosen
    // without timing and give the same bits in every process (as long as no
    // measured plan of the same size left its wisdom in the process first).
    enum class Planning
    {
        measured,
        estimated
    };

    // Frees the current plans and buffers, then plans for N = size points
    // (nothing is allocated for size <= 0). A later change of size keeps the planning.
    void allocate(int size, Planning planning = Planning::measured);

    void forwardReal(const Signal32& timeSeries, ComplexSignal32& spectrum);
    void inverseReal(const ComplexSignal32& spectrum, Signal32& timeSeries);

    int getSize() const noexcept { return size; }
    int getLog2Size() const noexcept { return log2Size; }

  private:
    void _free();

    // FFTW plans (fftwf_plan), kept opaque here so that users need not see fftw3.h.
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    // Scratch: N floats of time series and N/2 + 1 complex bins, FFTW-aligned.
    // The inverse transform always works on a copy of the spectrum (FFTW's
    // complex-to-real transform destroys its input, and the two ignored values
    // must be cleared); the forward transform uses them only when a signal's
    // buffer cannot be handed to FFTW directly.
    float* timeScratch = nullptr;
    float* binScratch = nullptr;
    int size = 0;
    int log2Size = 0;
    Planning planning = Planning::measured;
};

} // namespace tessera::audio
