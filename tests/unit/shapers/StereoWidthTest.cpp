/*
 * Checks that StereoWidthSmooth mixes each channel with the other scaled by minus the width, so -1
 * makes both channels identical and 1 cancels a mono signal. A width set with true applies at
 * once; with false it glides linearly over 32 samples, and setting the same target again does not
 * restart the glide.
 */
#include "Utils/DSP/StereoProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tessera::audio::StereoWidthSmooth;

namespace
{
struct Pair
{
    std::vector<float> left, right;
};

// The pair is taken by value and processed in place, so the caller's input stays intact for
// comparison.
Pair run(StereoWidthSmooth& w, Pair p)
{
    float* channels[2] = {p.left.data(), p.right.data()};
    w.processBlock(channels, unsigned(p.left.size()));
    return p;
}

// A sine and a half-level cosine at different rates, so the two channels differ at every sample.
Pair testPair()
{
    Pair p;
    for (int i = 0; i < 64; ++i)
    {
        p.left.push_back(float(std::sin(0.1 * i)));
        p.right.push_back(0.5f * float(std::cos(0.37 * i)));
    }
    return p;
}
} // namespace

TEST(StereoWidthSmooth, SettledWidthsMixTheChannels)
{
    struct Case
    {
        float width;
        const char* what;
    };
    const Case cases[] = {{0.0f, "unchanged"}, {-1.0f, "mono"}, {1.0f, "side"}, {0.4f, "wider"}, {-0.5f, "narrower"}};
    const Pair in = testPair();
    for (const Case& c : cases)
    {
        StereoWidthSmooth w;
        w.setWidth(c.width, true);
        const Pair out = run(w, in);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            // At width -1 each output is left + right; at 0.4 the left output is left - 0.4 ×
            // right.
            EXPECT_FLOAT_EQ(out.left[i], in.left[i] - c.width * in.right[i]) << c.what;
            EXPECT_FLOAT_EQ(out.right[i], in.right[i] - c.width * in.left[i]) << c.what;
        }
    }
}

TEST(StereoWidthSmooth, MonoAndSideCases)
{
    const Pair in = testPair();
    StereoWidthSmooth mono;
    mono.setWidth(-1.0f, true);
    const Pair m = run(mono, in);
    EXPECT_EQ(m.left, m.right); // -1: identical channels

    Pair same{in.left, in.left};
    StereoWidthSmooth side;
    side.setWidth(1.0f, true);
    const Pair s = run(side, same);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        EXPECT_EQ(s.left[i], 0.0f); // 1 on a mono signal: silence
        EXPECT_EQ(s.right[i], 0.0f);
    }
}

TEST(StereoWidthSmooth, WidthChangeGlidesOver32Samples)
{
    StereoWidthSmooth w;
    w.setWidth(-1.0f, false);
    w.setWidth(-1.0f, false); // the same value again does not restart the glide
    Pair p{std::vector<float>(40, 1.0f), std::vector<float>(40, 0.0f)};
    const Pair out = run(w, p);
    for (int i = 0; i < 40; ++i)
    {
        // The width moves from 0 toward -1 by 1/32 per sample and holds there from sample 31 on;
        // with left 1 and right 0 the right output is minus the width, e.g. 0.5 at sample 15.
        const float a = -std::min(1.0f, float(i + 1) / 32.0f);
        EXPECT_FLOAT_EQ(out.left[size_t(i)], 1.0f);
        EXPECT_FLOAT_EQ(out.right[size_t(i)], -a) << i;
    }
    // No samples: nothing moves.
    StereoWidthSmooth idle;
    idle.setWidth(0.5f, false);
    float l = 1.0f, r = 2.0f;
    float* channels[2] = {&l, &r};
    idle.processBlock(channels, 0);
    // A zero-length block leaves all 32 ramp steps still to go.
    EXPECT_EQ(idle.widthRamp.remaining, 32.0);
    EXPECT_EQ(l, 1.0f);
}
