/*
 * Implements the two shapers' setters and block loops. Each setter stores the plain setting and
 * hands it to its LinearRamp through setRamp. processBlock advances every ramp once per sample
 * before the channel loop, so all channels of one sample share the same settings. SinExciter works
 * in place on data. VariableClipper reads ins, writes outs and records in clipped whether the
 * block went past its hot level.
 */
#include "Utils/DSP/WaveShapers.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio
{

// ---------------------------------------------------------------- SinExciter

SinExciter::SinExciter()
{
    // Pushes the default sineAmount and asymmetry onto their ramps at once, so the first block
    // does not glide up from the ramps' starting value of 0.
    setShape(sineAmount, asymmetry);
}

void SinExciter::setShape(float sineAmount_, float asymmetry_)
{
    sineAmount = sineAmount_;
    asymmetry = asymmetry_;
    setRamp(sineAmountRamp, sineAmount, true);
    setRamp(asymmetryRamp, asymmetry, true);
}

void SinExciter::setDrive(float v, bool immediate)
{
    TESSERA_ASSERT((v >= 0.f) && (v <= 1.f));
    drive = std::pow(10.0f, v - 0.5f);
    setRamp(driveRamp, drive, immediate);
}

void SinExciter::setMix(float v, bool immediate)
{
    TESSERA_ASSERT((v >= 0.f) && (v <= 1.f));
    mix = v;
    setRamp(mixRamp, mix, immediate);
}

void SinExciter::reset()
{
    for (LinearRamp* ramp : {&sineAmountRamp, &asymmetryRamp, &driveRamp, &mixRamp})
        ramp->jumpToTarget();
}

void SinExciter::processBlock(float** data, unsigned int numSamples)
{
    float** const ins = data;
    float** const outs = data;
    TESSERA_ASSERT(ins && outs);
    TESSERA_ASSERT(numChannels > 0);
    if (data == nullptr)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        TESSERA_ASSERT(ins[c] && outs[c]);
        if (data[c] == nullptr)
            return;
    }

    if (mixRamp.current == 0.0f && mixRamp.isIdle())
        return;

    constexpr float halfPi = 1.5707964f;
    for (unsigned int i = 0; i < numSamples; ++i)
    {
        sineAmountRamp.advance();
        asymmetryRamp.advance();
        driveRamp.advance();
        mixRamp.advance();
        const float A = sineAmountRamp.current, B = asymmetryRamp.current, C = driveRamp.current, D = mixRamp.current;
        // With no drive at all the shaped signal is 0; skip the make-up rather than multiply 0 by infinity.
        const float wet = C > 0.0f ? std::max(1.0f / C, 1.0f) * D : 0.0f;
        const float dry = 1.0f - D;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = data[c][i];
            float h = x * C;
            // Only negative driven samples are bent: with A 1 and B 0.3, h of -1 becomes -1 x 0.7
            // / 2 = -0.35, while +1 stays 1, which makes the curve asymmetric.
            if (B > 0.0f && h < 0.0f)
                h = h * (1.0f - A * B * std::abs(h)) / (1.0f + std::abs(h));
            // The shaped term is A sin(h pi/2) + (1 - A) h, a blend of the sine curve and the
            // straight line; with A 1 and h 1 it reaches sin(pi/2) = 1 before the wet gain.
            data[c][i] = x * dry + ((std::sin(h * halfPi) - h) * A + h) * wet;
        }
    }
}

// ---------------------------------------------------------------- VariableClipper

void VariableClipper::setThreshold(float linear, bool immediate)
{
    threshold = linear;
    setRamp(thresholdRamp, threshold, immediate);
}

void VariableClipper::setTransitionWidth(float v, bool immediate)
{
    TESSERA_ASSERT((v >= 0.f) && (v <= 1.f));
    transitionWidth = std::clamp(v, 0.0f, 0.99999994f);
    setRamp(transitionWidthRamp, transitionWidth, immediate);
}

void VariableClipper::reset()
{
    thresholdRamp.jumpToTarget();
    transitionWidthRamp.jumpToTarget();
    clipped = false;
}

void VariableClipper::processBlock(const float** ins, float** outs, unsigned int numSamples)
{
    TESSERA_ASSERT(numChannels > 0);
    for (int c = 0; c < numChannels; ++c)
    {
        TESSERA_ASSERT(ins[c] && outs[c]);
        if (ins[c] == nullptr || outs[c] == nullptr)
            return;
    }

    // Collected over the whole block and stored in clipped only at the end, so clipped reflects
    // the last block alone. An empty block clears it, and an early return on a null channel leaves
    // it as it was.
    bool hot = false;
    for (unsigned int i = 0; i < numSamples; ++i)
    {
        thresholdRamp.advance();
        transitionWidthRamp.advance();
        const float T = thresholdRamp.current, w = transitionWidthRamp.current;
        const float K = w * T;
        const float hotLevel = T + w;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = ins[c][i];
            const float a = std::abs(x);
            const float d = a - T;
            float y;
            // With K at 0, one of the first two tests holds for any d that is not NaN, so the
            // quadratic branch, which divides by K, runs only when there is a knee.
            if (d <= -K)
                y = x;
            else if (d >= K)
                y = std::copysign(T, x);
            else
                y = x - std::copysign((d + K) * (d + K) * 0.25f / K, x);
            outs[c][i] = y;
            if (a > hotLevel)
                hot = true;
        }
    }
    clipped = hot;
}

} // namespace tessera::audio
