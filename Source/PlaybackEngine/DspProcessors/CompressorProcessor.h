#pragma once

// Feed-forward compressor for mono or stereo audio, in place.
//
// Per block: input gain; optional 2x oversampling; a mono side chain
// (optionally RMS-averaged over a sliding window and band-limited); then per
// (oversampled) sample a peak envelope, a soft-knee gain computer and a
// look-ahead delay of the audio; decimation; output gain. Gains, ratio and
// threshold glide instead of jumping. The block's largest gain reduction is
// written back into parameter 0 as a meter.
//
// Threading: everything runs on the thread that drives the chain. process()
// allocates nothing once setFormat has run (the RMS ring is sized there for the
// longest window at the rate).

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/HalfBandFilter.h"
#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/LinearRamp.h"
#include "Utils/DSP/Signals.h"

#include <cstdint>
#include <vector>

namespace tessera::dspprocessors
{

class CompressorProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "Compressor";

    enum ParameterIndex
    {
        paramGainReduction = 0, // dB, output only (meter)
        paramInputGain,         // dB
        paramOutputGain,        // dB
        paramAttack,            // ms
        paramRelease,           // ms
        paramRatio,             // n:1; the maximum limits
        paramThreshold,         // dB
        paramSoftknee,          // dB, knee width
        paramSCLowCut,          // Hz
        paramSCHighCut,         // Hz
        paramRmsWindowMs,       // ms; 0 = peak detection
        paramLookAhead,         // ms; also the reported latency
        paramOversample,        // switch
        numParameters
    };

    CompressorProcessor();
    ~CompressorProcessor() override;

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // Static curve: output level in dB for an input level in dB, with a
    // quadratic knee of width kneeDb centred on the threshold. slope = 1/ratio.
    static float gainComputerDb(float levelDb, float thresholdDb, float slope, float kneeDb);

  private:
    using Coeffs = audio::IirBiquadFilter::Coeffs<double>;

    // Processes at most maxBlockSize samples; returns the chunk's largest reduction in dB.
    float _processChunk(float** channels, int n);
    void _applyGain(audio::LinearRamp& ramp, float** channels, int numChannels, int n);
    void _runRms(float* sideChain, int n);
    void _designSideChain();
    void _updateInterpolationLengths();
    void _resizeRmsRing(int windowSamples);
    int _lookAheadBaseSamples() const;

    int oversampling = 1;

    int64_t rmsSum = 0;
    int64_t rmsFill = 0;
    std::vector<int64_t> rmsRing;
    int rmsWriteIndex = 0;
    int rmsMask = 0;
    int rmsWindow = 512;
    double rmsScale = 0.0;
    int rmsPending = 512;

    audio::Signal32 workSignal;
    audio::Signal32 sideChain;

    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;

    audio::LinearRamp inputGain{1.0f};
    audio::LinearRamp outputGain{1.0f};
    audio::LinearRamp slope{1.0f};
    audio::LinearRamp threshold{0.0f};

    audio::HalfBandFilter upsamplers[2];
    audio::HalfBandFilter downsamplers[2];
    audio::IirBiquadFilter::DF1Processor<double> sideChainFilters[2];
    // Audio delay per channel; both rings share the write index and mask.
    std::vector<float> lookAheadRings[2];
    int lookAheadWriteIndex = 0;
    int lookAheadMask = 0;
};

} // namespace tessera::dspprocessors
