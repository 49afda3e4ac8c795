#pragma once

// Tempo-synchronised feedback delay for one or two channels.
//
// Each channel's delay is a note value at the tempo the chain forwards
// ("DelayL" 4 = a quarter note: 4 / value beats). The repeats run through a
// low-pass and a high-pass inside the feedback loop; in stereo each loop can
// feed the other. A new delay time (tempo or note value) is reached by a
// 0.2 s crossfade between the old and the new read position, the wet level
// glides over 50 ms and filter changes over 10 ms. The dry signal always
// passes at unity. A negative feedback also inverts the input entering the
// loop, so the first repeat is inverted and the following ones alternate.
//
// The delay rings are sized in setFormat for at least maxDelaySeconds; a
// slower tempo is held at the longest delay the ring takes, so that a tempo
// change never allocates on the audio thread.
//
// Threading: everything runs on the thread that drives the chain
// (parameterChanged and tempoChanged between sub-blocks). process()
// allocates nothing once setFormat has run.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/LinearRamp.h"

#include <vector>

namespace tessera::dspprocessors
{

class SyncDelayProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "SyncDelay";

    enum ParameterIndex
    {
        paramWetLevel = 0, // percent
        paramDelayL,       // note value: the delay lasts 4 / value beats
        paramDelayR,
        paramFeedbackL, // percent; its sign also sets the polarity of the loop input
        paramFeedbackR,
        paramCrossfeedLtoR, // percent of the left loop output fed into the right loop
        paramCrossfeedRtoL,
        paramHighpassL, // Hz
        paramLowpassL,
        paramHighpassR,
        paramLowpassR,
        numParameters
    };

    // A half note at 30 beats per minute; the rings hold at least this much.
    static constexpr double maxDelaySeconds = 4.0;

    using Coeffs = audio::IirBiquadFilter::Coeffs<double>;

    SyncDelayProcessor();

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;
    void tempoChanged(float bpm) override;

    // Delay in samples of a note value at a tempo: 4 / noteValue beats.
    static int delaySamples(float noteValue, float bpm, double sampleRate);

    // Matched second-order Butterworth sections of the feedback loop.
    static Coeffs designHighpass(double cutoffHz, double sampleRate);
    static Coeffs designLowpass(double cutoffHz, double sampleRate);

    // The delay in use on a channel, in samples (the target while a crossfade runs).
    int getDelaySamples(int channel) const { return -requestedOffset[channel]; }

  private:
    void _reconfigureDelayTimes();
    // Computes one run of samples no longer than any delay it reads, so that
    // the loop's input for the run can be written after its reads. Returns the
    // run's length, which ends early when a crossfade completes.
    int _processRun(float** channels, int offset, int n);

    // Percent, gliding over 50 ms (1024 samples before setFormat).
    audio::LinearRamp wetLevel{0.0f};
    // Offsets are at least one sample back: a run never reads what it writes.
    int readOffset[2] = {-1, -1};
    int fadeOffset[2] = {-1, -1};
    int requestedOffset[2] = {-1, -1};
    float fadePosition = 1.0f;
    float fadeRate = 1.0416667e-4f;
    audio::CircularSampleBuffer<float> delayRing[2];
    audio::IirBiquadFilter::DF1Processor<double> lowpass[2];
    audio::IirBiquadFilter::DF1Processor<double> highpass[2];

    // Per channel, one run each: the delayed samples (then the loop output)
    // and the loop input.
    std::vector<float> loopOutput[2];
    std::vector<float> fadeInput[2];
    std::vector<float> loopInput[2];
};

} // namespace tessera::dspprocessors
