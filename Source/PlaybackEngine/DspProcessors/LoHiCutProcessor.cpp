/*
 * Builds a high-pass and a low-pass section from the corner frequencies and the slope switch, and
 * runs the audio through them in place, the high-pass first. Every parameter change and every
 * setFormat redesigns the affected section from corner / sample rate. The new coefficients go to
 * that section's filter through retarget, which glides towards them over interpolationLength
 * samples. The design functions are static and keep no state.
 */
#include "PlaybackEngine/DspProcessors/LoHiCutProcessor.h"

#include <algorithm>
#include <cmath>

namespace tessera::dspprocessors
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.4142135623730951;

// Poles of the Q = 1/sqrt 2 prototype, mapped by z = exp(sT).
void butterworthPoles(double nu, double& a1, double& a2)
{
    // Analog poles at s = 2 pi fc (-1 ± j) / sqrt 2 map to z = r e^(±jθ), with r = exp(-pi sqrt2
    // nu) and θ = pi sqrt2 nu. The denominator is then 1 + a1 z^-1 + a2 z^-2.
    const double r = std::exp(-pi * sqrt2 * nu);
    const double c = std::cos(pi * sqrt2 * nu);
    a1 = -2.0 * r * c;
    a2 = r * r;
}
} // namespace

LoHiCutProcessor::LoHiCutProcessor()
{
    parameters = {
        {"SteepSlope", 0.0f, 1.0f, 0.0f, flagSwitch},
        {"LowCut", 10.0f, 25000.0f, 20.0f, flagLogarithmic},
        {"HighCut", 10.0f, 25000.0f, 20000.0f, flagLogarithmic},
    };
    // The corners are stored first; SteepSlope then designs both sections again with them.
    for (int index : {paramLowCut, paramHighCut, paramSteepSlope})
        parameterChanged(index, parameters[size_t(index)].value);
}

LoHiCutProcessor::~LoHiCutProcessor() = default;

LoHiCutProcessor::Coeffs LoHiCutProcessor::designLowCut(double nu, bool steep)
{
    Coeffs c;
    if (steep)
    {
        nu = std::min(nu, 0.5);
        butterworthPoles(nu, c.a1, c.a2);
        // Gain towards Nyquist follows the analog section.
        c.b0 = (1.0 - c.a1 + c.a2) / (4.0 * std::sqrt(2.0 * nu * nu + (1.0 - nu * nu) * (1.0 - nu * nu)));
        // The double zero at z = 1 (b0, -2 b0, b0) blocks DC. At z = -1 the gain is 4 b0 / (1 - a1
        // + a2), which the line above sets to 1 / sqrt(1 + nu^4), since 2 nu^2 + (1 - nu^2)^2
        // equals 1 + nu^4.
        c.b1 = -2.0 * c.b0;
        c.b2 = c.b0;
        return c;
    }
    // One pole at p = exp(-2 pi nu) and a zero at DC. The Nyquist gain 2 b0 / (1 + p) comes to 0.5
    // / sqrt(0.25 + nu^2), so a 20 Hz corner at 48 kHz passes Nyquist at almost exactly unity.
    const double p = std::exp(-2.0 * pi * nu);
    c.a1 = -p;
    c.a2 = 0.0;
    c.b0 = 0.5 * (1.0 + p) * std::sqrt(0.25 / (0.25 + nu * nu));
    c.b1 = -c.b0;
    c.b2 = 0.0;
    return c;
}

LoHiCutProcessor::Coeffs LoHiCutProcessor::designHighCut(double nu, bool steep)
{
    Coeffs c;
    if (steep)
    {
        nu = std::min(nu, 0.5);
        butterworthPoles(nu, c.a1, c.a2);
        // s0 and s1 are the denominator's values at z = 1 and z = -1.
        const double s0 = 1.0 + c.a1 + c.a2;
        const double s1 = 1.0 - c.a1 + c.a2;
        // Unity at DC; the zero is placed so that the Nyquist gain follows the analog section.
        c.b0 = 0.5 * (s0 + s1 * nu * nu / std::sqrt(2.0 * nu * nu + (1.0 - nu * nu) * (1.0 - nu * nu)));
        // b0 + b1 = s0 gives unity at DC. The Nyquist gain (b0 - b1) / s1 works out to nu^2 /
        // sqrt(1 + nu^4).
        c.b1 = s0 - c.b0;
        c.b2 = 0.0;
        return c;
    }
    const double p = std::exp(-2.0 * pi * nu);
    c.a1 = -p;
    c.a2 = 0.0;
    c.b0 = 0.5 * ((1.0 - p) + (1.0 + p) * std::sqrt(nu * nu / (0.25 + nu * nu)));
    // Here too b0 + b1 = 1 - p gives unity at DC, and the Nyquist gain is nu / sqrt(0.25 + nu^2).
    c.b1 = 1.0 - p - c.b0;
    c.b2 = 0.0;
    return c;
}

bool LoHiCutProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    // A refused format returns false before anything is changed.
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    if (!isSupportedSampleRate(sampleRate_))
        return false;
    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);
    // The glide lasts 50 ms, e.g. 2400 samples at 48 kHz. It is computed after the base call, from
    // the member sampleRate.
    const int length = static_cast<int>(sampleRate * 0.05);
    lowCutFilter.interpolationLength = length;
    highCutFilter.interpolationLength = length;
    _designLowCut();
    _designHighCut();
    return true;
}

void LoHiCutProcessor::reset()
{
    lowCutFilter.reset();
    highCutFilter.reset();
}

void LoHiCutProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1)
        return;
    lowCutFilter.process(channels, numOutputChannels, numSamples);
    highCutFilter.process(channels, numOutputChannels, numSamples);
}

void LoHiCutProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case paramLowCut:
        lowCutHz = value;
        _designLowCut();
        break;
    case paramHighCut:
        highCutHz = value;
        _designHighCut();
        break;
    case paramSteepSlope:
        steep = value != 0.0f;
        _designLowCut();
        _designHighCut();
        break;
    default: break;
    }
}

void LoHiCutProcessor::_designLowCut()
{
    // nu is the corner as a fraction of the sample rate, e.g. 20 Hz at 48 kHz gives about 0.00042.
    lowCutFilter.retarget(designLowCut(lowCutHz / sampleRate, steep));
}

void LoHiCutProcessor::_designHighCut()
{
    highCutFilter.retarget(designHighCut(highCutHz / sampleRate, steep));
}

} // namespace tessera::dspprocessors
