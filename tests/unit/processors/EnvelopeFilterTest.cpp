// The envelope follower as its owners use it: steps, clamps, channel averaging.

#include "Utils/DSP/EnvelopeFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using tessera::audio::EnvelopeFilter;

// Runs one channel (or two) through the filter and returns the envelope.
std::vector<float> follow(EnvelopeFilter& filter, const std::vector<float>& left,
                          const std::vector<float>* right = nullptr)
{
    // The filter writes one envelope for all input channels, so a single output buffer the length
    // of the left channel is enough.
    std::vector<float> out(left.size());
    // The right pointer is null when no right channel is given; every call that omits it uses a
    // filter prepared for one channel.
    const float* ins[2] = {left.data(), right != nullptr ? right->data() : nullptr};
    float* outs[1] = {out.data()};
    filter.processBlock(ins, outs, static_cast<unsigned int>(left.size()));
    return out;
}

// Samples until the envelope of a 0 -> 1 step (or 1 -> 0) has covered the fraction.
int samplesToCover(const std::vector<float>& envelope, float from, float to, float fraction)
{
    // Returns a count, not an index: reaching the fraction at index i means i + 1 samples were
    // processed. The 1e-6 slack lets an envelope that lands on the fraction up to float rounding
    // still count.
    for (size_t i = 0; i < envelope.size(); ++i)
        if (std::fabs(envelope[i] - from) >= fraction * std::fabs(to - from) - 1e-6f)
            return int(i) + 1;
    // -1 means the envelope never covered the fraction within the given samples.
    return -1;
}

TEST(EnvelopeFilter, TimesAreTheTimesToCoverTheGivenFraction)
{
    const struct
    {
        float sampleRate, ms, fraction;
        // The time in samples: for example 10 ms at 48 kHz gives 480. The fraction 0.632120 is 1 -
        // 1/e, so that case checks a plain time constant.
        int expectedSamples;
    } cases[] = {
        {48000.0f, 10.0f, 0.99f, 480},    {48000.0f, 1.0f, 0.99f, 48},    {44100.0f, 20.0f, 0.9f, 882},
        {96000.0f, 5.0f, 0.632120f, 480}, {22050.0f, 100.0f, 0.5f, 2205},
    };
    for (const auto& c : cases)
    {
        EnvelopeFilter rising;
        rising.prepare(1, c.sampleRate);
        rising.setAttackMs(c.ms, c.fraction);
        // A slow release keeps the falling side from interfering with the rising step.
        rising.setReleaseMs(1000.0f, 0.5f);
        // Four times the expected length makes sure the fraction is reached inside the block.
        const std::vector<float> up = follow(rising, std::vector<float>(size_t(4 * c.expectedSamples), 1.0f));
        EXPECT_NEAR(samplesToCover(up, 0.0f, 1.0f, c.fraction), c.expectedSamples, 1) << c.ms << " ms attack";

        EnvelopeFilter falling;
        falling.prepare(1, c.sampleRate);
        falling.setAttackMs(0.0f, 0.0f);
        falling.setReleaseMs(c.ms, c.fraction);
        // With a zero attack, this one sample lifts the envelope to 1 at once. The state carries
        // into the next call, so the falling step starts from 1.
        follow(falling, {1.0f});
        const std::vector<float> down = follow(falling, std::vector<float>(size_t(4 * c.expectedSamples), 0.0f));
        EXPECT_NEAR(samplesToCover(down, 1.0f, 0.0f, c.fraction), c.expectedSamples, 1) << c.ms << " ms release";
    }
}

TEST(EnvelopeFilter, ZeroTimesFollowAtOnceAndRaisingTheInputUsesTheAttack)
{
    EnvelopeFilter filter;
    filter.prepare(1, 48000.0f);
    filter.setAttackMs(0.0f, 0.99f);
    filter.setReleaseMs(0.0f, 0.99f);
    // With both times zero the envelope is just the rectified input, so -0.2 comes out as 0.2.
    EXPECT_EQ(follow(filter, {0.0f, 0.7f, -0.2f, 0.0f, 1.0f}), (std::vector<float>{0.0f, 0.7f, 0.2f, 0.0f, 1.0f}));

    // A slow release and a fast attack: a rise is followed quickly, a fall slowly.
    filter.setAttackMs(0.1f, 0.99f);
    filter.setReleaseMs(100.0f, 0.99f);
    // The previous block ended at 1.0. These 48 silent samples are 1 ms, a hundredth of the
    // release, so the envelope has barely fallen.
    const std::vector<float> env = follow(filter, std::vector<float>(48, 0.0f));
    EXPECT_GT(env.back(), 0.9f);
}

TEST(EnvelopeFilter, ChannelsAreAveragedBeforeRectifying)
{
    EnvelopeFilter stereo;
    stereo.prepare(2, 48000.0f);
    const std::vector<float> left(100, 0.8f);
    const std::vector<float> opposite(100, -0.8f);
    const std::vector<float> half(100, 0.2f);
    // Averaging before rectifying gives (0.8 - 0.8) / 2 = 0. Rectifying first would give 0.8.
    EXPECT_EQ(follow(stereo, left, &opposite).back(), 0.0f) << "L = -R cancels";
    // (0.8 + 0.2) / 2 = 0.5.
    EXPECT_FLOAT_EQ(follow(stereo, left, &half).back(), 0.5f);

    EnvelopeFilter mono;
    mono.prepare(1, 48000.0f);
    // A negative input comes out positive: -0.3 rectifies to 0.3.
    EXPECT_FLOAT_EQ(follow(mono, std::vector<float>(10, -0.3f)).back(), 0.3f);
}

TEST(EnvelopeFilter, ClampsHoldTheEnvelopeInsideTheirRange)
{
    EnvelopeFilter filter;
    filter.prepare(1, 48000.0f);
    filter.setClamping(0.1f, 0.5f);
    // Silence would drive the envelope toward 0, but the floor holds it at 0.1.
    EXPECT_FLOAT_EQ(follow(filter, std::vector<float>(10, 0.0f)).back(), 0.1f) << "silence settles on the floor";
    EXPECT_FLOAT_EQ(follow(filter, std::vector<float>(10, 4.0f)).back(), 0.5f) << "loud input stops at the ceiling";

    EnvelopeFilter unclamped; // the default ceiling is infinite
    unclamped.prepare(1, 48000.0f);
    // With no ceiling, even 1e30 passes through unchanged.
    EXPECT_FLOAT_EQ(follow(unclamped, {1.0e30f}).back(), 1.0e30f);
}

TEST(EnvelopeFilter, StateCarriesAcrossBlocksAndCanBeSet)
{
    EnvelopeFilter whole, split;
    for (EnvelopeFilter* f : {&whole, &split})
    {
        f->prepare(1, 44100.0f);
        f->setAttackMs(3.0f, 0.99f);
        f->setReleaseMs(30.0f, 0.99f);
    }
    std::vector<float> signal(1000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float(std::sin(0.01 * double(i)) * (i < 500 ? 1.0 : 0.1));
    const std::vector<float> all = follow(whole, signal);
    const std::vector<float> first = follow(split, std::vector<float>(signal.begin(), signal.begin() + 333));
    const std::vector<float> second = follow(split, std::vector<float>(signal.begin() + 333, signal.end()));
    // Index 332 is the last sample of the first 333-sample block. Exact equality requires
    // splitting a block to change nothing in the arithmetic.
    EXPECT_EQ(first.back(), all[332]);
    EXPECT_EQ(second.back(), all.back());

    split.setEnvelope(0.25f);
    EXPECT_EQ(split.getEnvelope(), 0.25f);
    split.prepare(1, 44100.0f);
    // prepare discards any state set by setEnvelope.
    EXPECT_EQ(split.getEnvelope(), 0.0f) << "prepare starts from silence";
}

TEST(EnvelopeFilter, CoefficientsWaitForTheRate)
{
    EnvelopeFilter filter;
    filter.setAttackMs(10.0f, 0.99f);
    filter.setReleaseMs(10.0f, 0.99f);
    // Before prepare there is no sample rate, so the coefficient stays 0.
    EXPECT_EQ(filter.getAttackCoeff(), 0.0f) << "no rate yet: follow at once";
    filter.prepare(1, 48000.0f);
    // The coefficient c satisfies c^N = 1 - fraction over N = 480 samples (10 ms at 48 kHz). That
    // gives 0.01^(1/480), leaving 1% of a step after 480 samples.
    EXPECT_NEAR(filter.getAttackCoeff(), std::pow(0.01, 1.0 / 480.0), 1e-6);
    EXPECT_NEAR(filter.getReleaseCoeff(), std::pow(0.01, 1.0 / 480.0), 1e-6);
}

} // namespace
