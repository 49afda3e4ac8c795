#pragma once

// Low cut (high-pass) followed by high cut (low-pass) for mono or stereo audio,
// in place. Each is one section: first order (6 dB per octave), or second
// order with Q = 1/sqrt 2 (12 dB per octave) when "SteepSlope" is on. Neither
// is ever bypassed: at the ends of their ranges they still filter, weakly.
// Coefficient changes glide over 50 ms.
//
// Threading: runs on the thread that drives the chain; no allocation, no locks.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/IirBiquadFilter.h"

namespace tessera::dspprocessors
{

class LoHiCutProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "LowHighCut";

    enum ParameterIndex
    {
        paramSteepSlope = 0, // switch: second-order sections
        paramLowCut,         // Hz, high-pass corner
        paramHighCut,        // Hz, low-pass corner
        numParameters
    };

    using Coeffs = audio::IirBiquadFilter::Coeffs<double>;

    LoHiCutProcessor();
    ~LoHiCutProcessor() override;

    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // Designs at nu = corner / sample rate. The steep ones clamp nu to 0.5;
    // the first-order ones do not.
    static Coeffs designLowCut(double nu, bool steep);
    static Coeffs designHighCut(double nu, bool steep);

  private:
    void _designLowCut();
    void _designHighCut();

    bool steep = false;
    float lowCutHz = 20.0f;
    float highCutHz = 20000.0f;
    audio::IirBiquadFilter::DF1Processor<double> lowCutFilter;
    audio::IirBiquadFilter::DF1Processor<double> highCutFilter;
};

} // namespace tessera::dspprocessors
