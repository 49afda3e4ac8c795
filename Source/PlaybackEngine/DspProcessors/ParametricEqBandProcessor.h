#pragma once

// One peaking EQ band for mono or stereo audio, in place: a matched
// second-order section with exactly the set gain at the centre frequency and
// unity at DC. Parameter changes glide over 50 ms.
//
// Threading: runs on the thread that drives the chain; no allocation, no locks.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/IirBiquadFilter.h"

namespace tessera::dspprocessors
{

class ParametricEqBandProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "ParametricEqBand";

    enum ParameterIndex
    {
        paramFreq = 0, // Hz, centre
        paramGain,     // dB at the centre
        paramQ,        // quality factor
        numParameters
    };

    ParametricEqBandProcessor();
    ~ParametricEqBandProcessor() override;

    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

  private:
    audio::IirBiquadFilter::Coeffs<double> _design() const;

    audio::IirBiquadFilter::DF1Processor<double> bandFilter;
};

} // namespace tessera::dspprocessors
