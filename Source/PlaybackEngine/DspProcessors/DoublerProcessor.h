#pragma once

// Doubler: thickens a voice with a detuned, delayed, panned copy per channel.
//
// Channel 0 feeds the left copy (parameters ending in L), channel 1 the right
// copy (ending in R). Each copy is pitch-shifted by its detune (an FFT shifter
// with a fixed lag of 1024 samples), delayed by up to 200 ms, scaled by its
// level and, in stereo, spread over both outputs with a linear pan law (gains
// max(1 - pan, 0) left and max(1 + pan, 0) right). The dry signal is delayed
// by the shifter's lag, which is also the reported latency, so dry and copies
// line up. A copy at the bottom of its level range (-60 dB) is switched off
// and costs nothing; switched on again, its shifter continues from the
// history it had.
//
// Threading: everything runs on the thread that drives the chain. process()
// allocates nothing once setFormat has run.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/PitchShifterFFT.h"

#include <algorithm>

namespace tessera::dspprocessors
{

class DoublerProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "Doubler";

    enum ParameterIndex
    {
        paramLevelDry = 0, // dB
        paramDetuneL,      // cents
        paramDetuneR,
        paramLevelL, // dB; -60 switches the copy off
        paramLevelR,
        paramDelayMsL, // ms, added to the shifter's lag
        paramDelayMsR,
        paramPanL, // -1 left .. 1 right
        paramPanR,
        numParameters
    };

    // Longest copy delay, the top of the DelayMs range; the rings are sized for it.
    static constexpr double maxDelaySeconds = 0.2;

    DoublerProcessor();

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;

    // Left and right gains of a copy at `pan`, before its level.
    static float panGainLeft(float pan) { return std::max(1.0f - pan, 0.0f); }
    static float panGainRight(float pan) { return std::max(1.0f + pan, 0.0f); }

  private:
    void _processChunk(float** channels, int numSamples);

    audio::CircularSampleBuffer<float> outputRing[2];
    audio::PitchShifterFFT shifter[2];
    int latency = audio::PitchShifterFFT::fftSizeDefault;
};

} // namespace tessera::dspprocessors
