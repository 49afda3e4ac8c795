#pragma once

// Pitch shifting without change of duration: a resampler reads the input
// faster or slower by the pitch factor, and a phase vocoder stretches the
// resampled signal back to the input's duration.
//
// The vocoder rebuilds each frame's phases by integrating along time and along
// frequency in order of decreasing magnitude (a priority queue over the bins of
// the previous and the current frame), so that partials keep their vertical
// phase coherence. FFT size 4096 with an overlap of at least 8: the larger of
// the two hops is always 512 samples and the other one shrinks. At factor 1
// the frames pass untransformed; after a correction the resampler glides back
// onto the input's own samples, so the output is again the input itself at
// the latency.
//
// Calling order: prepare, reset, then per block setPitchFactor, feedAudio and
// retrieveAudio with the same block size. Audio thread only; nothing allocates
// after prepare.

#include "Utils/DSP/SimdTypes.h"

#include <cstdint>
#include <memory>

namespace tessera::audio
{

// 6-point, 5th-order Lagrange interpolation through ym2..y3 at abscissae
// -2..3, evaluated at x in [0, 1): exact for polynomials up to degree 5, and
// y0 itself when x is 0. V is float or simd::float_x4 (four points at once,
// with the same arithmetic per lane).
template <typename V> inline V interpolateLagrange6(V ym2, V ym1, V y0, V y1, V y2, V y3, V x) noexcept
{
    const V c0 = y0;
    const V c1 = ym2 * V(1.f / 20.f) - ym1 * V(0.5f) - y0 * V(1.f / 3.f) + y1 - y2 * V(0.25f) + y3 * V(1.f / 30.f);
    const V c2 = V(2.f / 3.f) * (ym1 + y1) - V(1.25f) * y0 - V(1.f / 24.f) * (ym2 + y2);
    const V c3 = V(5.f / 12.f) * y0 - V(7.f / 12.f) * y1 + V(7.f / 24.f) * y2 - V(1.f / 24.f) * (ym2 + ym1 + y3);
    const V c4 = V(1.f / 24.f) * (ym2 + y2) - V(1.f / 6.f) * (ym1 + y1) + V(0.25f) * y0;
    const V c5 = V(1.f / 120.f) * (y3 - ym2) + V(1.f / 24.f) * (ym1 - y2) + V(1.f / 12.f) * (y1 - y0);
    const V value = c0 + x * (c1 + x * (c2 + x * (c3 + x * (c4 + x * c5))));
    return simd::select(x == V(0.f), y0, value);
}

// The same through y[0..5].
inline float interpolateLagrange6(const float* y, float x) noexcept
{
    return interpolateLagrange6(y[0], y[1], y[2], y[3], y[4], y[5], x);
}

class TimeAndPitch
{
  public:
    explicit TimeAndPitch(int numChannels = 1);
    ~TimeAndPitch();

    TimeAndPitch(const TimeAndPitch&) = delete;
    TimeAndPitch& operator=(const TimeAndPitch&) = delete;

    // Sizes every buffer for blocks of up to maxBlockSize samples, plans the FFT and resets.
    void prepare(int maxBlockSize);

    // Clears the audio history; the next output fades in as the first frames overlap.
    void reset();

    // Factor for the following feedAudio: 2 is an octave up. The analysis hop
    // follows at the next feedAudio, the synthesis hop after the next retrieveAudio.
    void setPitchFactor(double factor);

    void feedAudio(const float* const* in, int numSamples);
    void retrieveAudio(float* const* out, int numSamples);

    int getFftSize() const noexcept { return _fftSize; }
    int getOverlap() const noexcept;

    // Delay from input to output at factor 1, in samples: the frame length less
    // one hop, plus the resampler's look-behind.
    int getLatencySamples() const noexcept;

    // The exact hops in samples (fractions are carried between blocks), and the
    // overlap-add gain that makes the overlapped squared windows sum to 1.
    double getAnalysisHop() const noexcept;
    double getSynthesisHop() const noexcept;
    float getOverlapAddGain() const noexcept;

    // Number of hops that ran the transforms (the pass-through hop at factor 1 does not).
    int64_t getNumTransformedHops() const noexcept { return _numTransformedHops; }

    // Resampler look-behind: output sample k of a block at factor 1 is input sample k - this.
    static constexpr int resamplerDelay = 3;

    // At factor 1 the read position glides back to the nominal delay after a
    // correction by at most this many samples per sample, a pitch deviation of
    // under 1.8 cent while it lasts (a correction leaves the delay up to about
    // 512 |1 - factor| samples off, ten samples after a brief 35-cent one,
    // which then takes 10000 samples), and settles on the sample grid once
    // within kRealignedWithin of it.
    static constexpr double kMaxRealignmentRate = 1e-3;
    static constexpr double kRealignedWithin = 1e-6;

  private:
    struct impl;

    void _process_hop(int hopA, int hopS);
    void _time_stretch_heap(int hopA, int hopS);
    // Read step of this call: the factor, or at factor 1 a step within
    // kMaxRealignmentRate of 1 that brings the read position back to the
    // input's sample grid at the nominal delay.
    double _passThroughReadIncrement(int numSamples);
    void _resample(int hopA, int hopS, double increment);
    void _retrieve(float* const* out, int offset, int numSamples);

    std::unique_ptr<impl> d;
    int32_t _numChannels = 1;
    int32_t _maxBlockSize = 0;
    int32_t _fftSize = 4096;
    double _readPosition = 0.0;
    int32_t _availableOutputSamples = 0;
    int32_t _numBins = 2049;
    double _effectiveOverlap = 4.0;
    int32_t _samplesSinceHop = 0;
    double _binOmega = 0.0;
    double _pitchFactor = 1.0;
    double _readIncrement = 1.0;
    int32_t _outWriteOffset = 0;
    int64_t _numTransformedHops = 0;
};

} // namespace tessera::audio
