/*
 * Implements the envelope follower. prepare and the time setters recompute both coefficients from
 * milliseconds, fraction and rate. processBlock first writes the channel mean into outs[0], then
 * runs the one-pole follower over that buffer in place. The envelope carries over between blocks.
 * prepare must come first, since a zero channel count makes processBlock return without writing
 * anything.
 */
#include "Utils/DSP/EnvelopeFilter.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio
{

void EnvelopeFilter::prepare(int numChannels_, float sampleRate_)
{
    numChannels = numChannels_;
    sampleRate = sampleRate_;
    _updateCoefficients();
    envelope = 0.0f;
}

void EnvelopeFilter::setClamping(float low, float high)
{
    TESSERA_ASSERT((low >= 0.f) && (high >= low));
    clampLow = low;
    clampHigh = high;
}

void EnvelopeFilter::setAttackMs(float ms, float fraction)
{
    TESSERA_ASSERT(ms >= 0.f);
    attackMs = ms;
    attackFraction = fraction;
    _updateCoefficients();
}

void EnvelopeFilter::setReleaseMs(float ms, float fraction)
{
    TESSERA_ASSERT(ms >= 0.f);
    releaseMs = ms;
    releaseFraction = fraction;
    _updateCoefficients();
}

float EnvelopeFilter::coefficientFor(float ms, float fraction, float sampleRate)
{
    if (ms == 0.0f || sampleRate == 0.0f)
        return 0.0f;
    // Example: fraction 0.99, 10 ms and 48000 Hz give 0.01^(1/480), about 0.99045. After 480
    // samples the remaining gap is 0.01 of the step.
    return std::pow(1.0f - fraction, 1000.0f / (sampleRate * ms));
}

void EnvelopeFilter::_updateCoefficients()
{
    attackCoeff = coefficientFor(attackMs, attackFraction, sampleRate);
    releaseCoeff = coefficientFor(releaseMs, releaseFraction, sampleRate);
}

void EnvelopeFilter::processBlock(const float** ins, float** outs, unsigned int numSamples)
{
    TESSERA_ASSERT(ins && outs);
    TESSERA_ASSERT(numChannels > 0);
    TESSERA_ASSERT(sampleRate > 0);
    if (ins == nullptr || outs == nullptr || numChannels <= 0)
        return;

    // Detector input: the plain mean of the signed samples, with outs[0] as scratch.
    float* out = outs[0];
    const float scale = 1.0f / static_cast<float>(numChannels);
    for (unsigned int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += ins[c][i];
        out[i] = numChannels == 1 ? sum : sum * scale;
    }

    float e = envelope;
    for (unsigned int i = 0; i < numSamples; ++i)
    {
        const float x = std::min(std::max(std::fabs(out[i]), clampLow), clampHigh);
        const float k = x >= e ? attackCoeff : releaseCoeff;
        // Each sample closes the fraction 1 - k of the gap to x: k = 0 jumps straight to x, and k
        // near 1 barely moves.
        e = x + (e - x) * k;
        out[i] = e;
    }
    envelope = e;
}

} // namespace tessera::audio
