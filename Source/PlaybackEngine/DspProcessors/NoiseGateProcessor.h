#pragma once

// Noise gate for mono or stereo audio, in place.
//
// Opens when the peak level rises above the threshold, stays open for the hold
// time and for as long as the level stays above the lower closing threshold
// (threshold + hysteresis), then falls to the range gain. The gain moves with
// separate attack and release speeds. The look-ahead delays the audio, not the
// detector, so the gate is open before a transient arrives. The block's
// deepest attenuation is written back into parameter 0 as a meter.
//
// Threading: runs on the thread that drives the chain; process() allocates
// nothing once setFormat has run.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/SampleDelay.h"

namespace tessera::dspprocessors
{

class NoiseGateProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "NoiseGate";

    enum ParameterIndex
    {
        paramGainReduction = 0, // dB, output only (meter)
        paramThreshold,         // dB, opening level
        paramHysteresis,        // dB added to the threshold to close
        paramRange,             // dB, gain of the closed gate
        paramAttack,            // ms, opening time (90 % of a step)
        paramHold,              // ms
        paramRelease,           // ms, closing time (90 % of a step)
        paramLookahead,         // ms, audio delay and reported latency
        numParameters
    };

    NoiseGateProcessor();
    ~NoiseGateProcessor() override;

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // Per-sample fraction of a step so that 90 % is covered after ms milliseconds.
    static float coefficientFor(float ms, double sampleRate);

  private:
    float gain = 0.0f;
    float heldTarget = 0.0f;
    float attackCoeff = 0.9f;
    float releaseCoeff = 0.9f;
    float rangeGain = 0.1f;
    float openLevel = 0.5f;
    float closeLevel = 0.4f;
    int holdSamples = 1000;
    int samplesSinceOpen = 0;
    audio::SampleDelay<float, 2> lookAheadDelay;
};

} // namespace tessera::dspprocessors
