#pragma once

// Rotary speaker: one low-frequency oscillator modulates, per channel, the
// level and the cutoff of a one-pole low-pass of the wet signal and a short
// delay (a pitch wobble), each with its own phase offset; in stereo the second
// channel's oscillator runs "StereoPhase" degrees ahead of the first. The wet
// signal can be band-limited by a low cut and a high cut and is mixed with the
// dry signal.
//
// The oscillator is evaluated every 32 samples; the modulator's 32-sample
// coefficient ramp bridges the steps, and the delay glides over 50 ms towards
// targets refreshed at the same rate. The oscillator phase survives reset, so
// a restarted transport continues the rotation where it was.
//
// Threading: everything runs on the thread that drives the chain. process()
// allocates nothing once setFormat has run.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/LinearRamp.h"
#include "Utils/DSP/Signals.h"

#include <cstdint>

namespace tessera::dspprocessors
{

class RotaryProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "Rotary";

    enum ParameterIndex
    {
        paramDryLevel = 0, // dB; -60 is off
        paramWetLevel,     // dB; -60 is off
        paramFrequency,    // rotation rate in Hz
        paramVolumeAmount, // percent level modulation
        paramVolumePhase,  // degrees
        paramFilterAmount, // percent cutoff modulation
        paramFilterPhase,  // degrees
        paramPitchAmount,  // delay modulation; 100 = 10 ms swing
        paramPitchPhase,   // degrees
        paramStereoPhase,  // degrees of oscillator offset per channel
        paramWetLowCut,    // Hz; 10 bypasses
        paramWetHighCut,   // Hz; 25000 bypasses
        numParameters
    };

    static constexpr int lfoInterval = 32;

    using Coeffs = audio::IirBiquadFilter::Coeffs<double>;

    RotaryProcessor();

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // First-order low-pass at cutoffHz with gain u (unity at DC for u = 1).
    static Coeffs onePoleLowpass(double cutoffHz, double gain, double sampleRate);
    // First-order high-pass at cutoffHz with its Nyquist gain matched to the analog one.
    static Coeffs onePoleHighpass(double cutoffHz, double sampleRate);

  private:
    void _calcWetFilters();
    void _readBlockSettings();
    void _updateModulation(int channel, double phase);
    void _processChunk(float** channels, int numSamples);

    // The modulated delay in samples; 4 keeps the interpolator's newest tap written.
    audio::LinearRamp delaySmoother[2] = {audio::LinearRamp{4.0f}, audio::LinearRamp{4.0f}};
    audio::CircularSampleBuffer<float> delayRing[2];
    audio::IirBiquadFilter::DF1Processor<double> modulator[2];
    audio::IirBiquadFilter::DF1Processor<double> lowCut;
    audio::IirBiquadFilter::DF1Processor<double> highCut;
    float wetGain = 1.0f;
    float dryGain = 0.0f;
    int32_t lfoCounter = 0;
    double lfoPhase = 0.0;
    audio::Signal32 dryCopy;

    // Per-block constants of the oscillator's targets, set at the start of process.
    struct BlockSettings
    {
        float volume = 0.0f;
        float filterK = 0.0f;
        float lowestCutoff = 24000.0f;
        float pitchDepth = 0.0f;
        float volumePhase = 0.0f;
        float filterPhase = 0.0f;
        float pitchPhase = 0.0f;
        float stereoPhase = 0.0f;
    } block;
};

} // namespace tessera::dspprocessors
