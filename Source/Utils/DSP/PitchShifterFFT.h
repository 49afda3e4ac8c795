#pragma once

// A small single-channel phase-vocoder pitch shifter for detuned copies.
//
// Each frame measures every bin's true frequency from its phase advance since
// the previous frame, moves the bin's magnitude to the bin nearest to the
// scaled bin index, and resynthesises with phases accumulated from the scaled
// frequencies; the bins around each spectral peak are locked to the peak's
// phase so that a partial keeps its level whatever came before it. Frames of
// 1024 points (periodic Hann) every 256 samples, in place over a stream of
// blocks of any length. The output lags the input by exactly one FFT length
// (1024 samples) and has the input's level: factor 1 returns the input,
// delayed.
//
// Calling order: prepare (allocates, plans the FFT), reset, then process per
// block. Audio thread only; nothing allocates after prepare.

#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/Signals.h"

#include <cstdint>
#include <vector>

namespace tessera::audio
{

class PitchShifterFFT
{
  public:
    static constexpr int32_t fftSizeDefault = 1024;
    static constexpr int32_t overlapDefault = 4;

    // Sizes everything for `sampleRate` and makes the FFT set-up, so that the
    // first process call finds it. Call reset before processing.
    void prepare(double sampleRate);

    // Silences the history and restarts the phase accumulators.
    void reset();

    // Replaces samples[0..n) by the signal shifted in frequency by `factor`
    // (2 ^ (cents / 1200)), delayed by getLatencySamples(). A factor that is
    // not a positive finite number counts as 1.
    void process(float* samples, int n, float factor);

    int32_t getLatencySamples() const noexcept { return fftSize; }
    int32_t getFftSize() const noexcept { return fftSize; }

  private:
    // One frame, every hop: analysis, bin shift, phase accumulation and
    // locking, resynthesis with overlap-add.
    void _analyse();
    void _shiftBins(float factor);
    void _accumulatePhases();
    void _lockPhasesToPeaks();
    void _resynthesise();

    FourierTransform fft;
    int32_t fftSize = fftSizeDefault;
    int32_t numBins = fftSizeDefault / 2 + 1;
    int32_t overlap = overlapDefault;
    int32_t hopSize = fftSizeDefault / overlapDefault;
    int32_t hopCounter = 0;
    double binWidthHz = 0.0;
    double expectedPhaseAdvance = 0.0;
    CircularSampleBuffer<float> inputRing;
    CircularSampleBuffer<float> outputRing;
    Signal32 frame;
    ComplexSignal32 spectrum;
    Signal32 magnitude;
    Signal32 trueFrequency;
    Signal32 shiftedMagnitude;
    Signal32 shiftedFrequency;
    Signal32 lastPhase;
    Signal32 phase;
    Signal32 synthesisPhase;
    Signal32 window;
    // Per target bin, the source bin its magnitude came from; per source bin,
    // its target and the peak whose region it lies in (-1: none).
    std::vector<int32_t> sourceBin;
    std::vector<int32_t> targetBin;
    std::vector<int32_t> regionPeak;
    std::vector<int32_t> peakBefore;
    std::vector<float> peakFlags;
    // Per bin: its expected phase advance per hop modulo 2 pi, and its index as a float.
    std::vector<float> expectedAdvance;
    std::vector<float> binIndex;
    // Synthesis window with the overlap-add gain folded in: window / (N * 1.5).
    Signal32 synthesisWindow;
};

} // namespace tessera::audio
