/*
 * Runs one matched peaking biquad band in place over mono or stereo audio. Every change to Freq,
 * Gain or Q rebuilds the coefficients from the stored values through _design and passes them to
 * the filter as a new target, which it glides to; setFormat instead installs the design at once
 * for the new rate.
 */
#include "PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"

#include <cmath>

namespace tessera::dspprocessors
{

ParametricEqBandProcessor::ParametricEqBandProcessor()
{
    parameters = {
        {"Freq", 10.0f, 25000.0f, 1000.0f, flagLogarithmic},
        {"Gain", -24.0f, 24.0f, 0.0f, 0},
        {"Q", 0.05f, 16.0f, 1.4142135f, flagLogarithmic},
    };
    bandFilter.retarget(_design());
    reset();
}

ParametricEqBandProcessor::~ParametricEqBandProcessor() = default;

bool ParametricEqBandProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_,
                                          int maxBlockSize_)
{
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    if (!isSupportedSampleRate(sampleRate_))
        return false;
    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);
    // The glide lasts 50 ms of samples, for example 2400 at 48 kHz.
    bandFilter.interpolationLength = static_cast<int>(sampleRate * 0.05);
    // A new rate starts on its design at once: there is no audio to glide from.
    const auto design = _design();
    bandFilter.target = design;
    bandFilter.reset();
    return true;
}

void ParametricEqBandProcessor::reset()
{
    bandFilter.reset();
}

void ParametricEqBandProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1)
        return;
    bandFilter.process(channels, numOutputChannels, numSamples);
}

void ParametricEqBandProcessor::parameterChanged(int index, float)
{
    // Other indices are ignored, and the value argument goes unused because _design reads the
    // stored parameter values.
    if (index < paramFreq || index > paramQ)
        return;
    bandFilter.retarget(_design());
}

audio::IirBiquadFilter::Coeffs<double> ParametricEqBandProcessor::_design() const
{
    // Converts dB to a linear factor: +6 dB gives about 1.995, and 0 dB gives exactly 1.
    const double gain = std::pow(10.0, 0.05 * parameters[paramGain].value);
    return audio::IirBiquadFilter::createBandShelfMatched(parameters[paramFreq].value, parameters[paramQ].value, gain,
                                                          sampleRate);
}

} // namespace tessera::dspprocessors
