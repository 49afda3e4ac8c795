#include "Utils/DSP/WaveShapers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using tessera::audio::SinExciter;
using tessera::audio::VariableClipper;

namespace
{
constexpr double pi = 3.14159265358979323846;

// A settled exciter: every setting applied at once.
SinExciter exciter(float drive, float mix, int numChannels = 1)
{
    SinExciter e;
    e.numChannels = numChannels;
    e.setDrive(drive, true);
    e.setMix(mix, true);
    return e;
}

float excite(SinExciter& e, float x)
{
    float* channels[1] = {&x};
    e.processBlock(channels, 1);
    return x;
}

// Amplitude of harmonic h of a signal holding a whole number of periods of `period` samples.
double harmonic(const std::vector<float>& x, int period, int h)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double phase = 2.0 * pi * double(h) * double(i) / double(period);
        re += x[i] * std::cos(phase);
        im += x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(x.size());
}

std::vector<float> sine(int period, int periods, float amplitude)
{
    std::vector<float> x(size_t(period * periods));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * float(std::sin(2.0 * pi * double(i) / double(period)));
    return x;
}
} // namespace

// The static curve with sine amount 1 and asymmetry 0.3 at full mix.
TEST(SinExciter, StaticCurveFollowsTheSineShaper)
{
    struct Case
    {
        float drive, x, expected;
    };
    const float c1 = std::pow(10.0f, 0.5f); // drive setting 1
    const auto negative = [](float h) { return h * (1.0f - 0.3f * std::abs(h)) / (1.0f + std::abs(h)); };
    const Case cases[] = {
        {0.5f, 0.5f, float(std::sin(pi / 4))},
        {0.5f, 0.0f, 0.0f},
        {0.5f, 1.0f, 1.0f},
        // Negative half-waves are flattened before the sine.
        {0.5f, -0.5f, float(std::sin(negative(-0.5f) * pi / 2))},
        // A drive below 1 is made up by 1/C on the wet path: small signals keep their level.
        {0.0f, 0.01f, float(std::sin(0.01 * std::pow(10.0, -0.5) * pi / 2) / std::pow(10.0, -0.5))},
        // Above 1 no make-up, and past |h| = 1 the sine folds back.
        {1.0f, 0.5f, float(std::sin(0.5 * c1 * pi / 2))},
    };
    for (const Case& c : cases)
    {
        SinExciter e = exciter(c.drive, 1.0f);
        EXPECT_NEAR(excite(e, c.x), c.expected, 1e-5f) << "drive " << c.drive << " input " << c.x;
    }
}

// More drive, more harmonics; the asymmetry brings even ones, the sine odd ones.
TEST(SinExciter, HarmonicLevelsRiseWithDrive)
{
    const int period = 48; // 1 kHz at 48 kHz
    double previousSecond = 0.0, previousThird = 0.0;
    for (float drive : {0.0f, 0.25f, 0.5f, 0.75f})
    {
        SinExciter e = exciter(drive, 1.0f);
        std::vector<float> x = sine(period, 100, 0.5f);
        float* channels[1] = {x.data()};
        e.processBlock(channels, unsigned(x.size()));
        const double fundamental = harmonic(x, period, 1);
        const double second = harmonic(x, period, 2) / fundamental, third = harmonic(x, period, 3) / fundamental;
        SCOPED_TRACE("drive " + std::to_string(drive));
        EXPECT_GT(second, previousSecond);
        EXPECT_GT(third, previousThird);
        previousSecond = second;
        previousThird = third;
    }
    // At drive 0.5 the curve is sin(pi/2 h) on a 0.5 sine: the third harmonic is several percent.
    EXPECT_GT(previousThird, 0.02);

    // Without asymmetry the curve is odd: no even harmonics.
    SinExciter symmetric = exciter(0.75f, 1.0f);
    symmetric.setShape(1.0f, 0.0f);
    std::vector<float> x = sine(period, 100, 0.5f);
    float* channels[1] = {x.data()};
    symmetric.processBlock(channels, unsigned(x.size()));
    EXPECT_LT(harmonic(x, period, 2) / harmonic(x, period, 1), 1e-5);
}

TEST(SinExciter, MixAtRestAtZeroLeavesTheBlockBitIdentical)
{
    SinExciter e = exciter(0.5f, 0.0f, 2);
    e.setDrive(1.0f, false); // a drive glide still running does not matter
    std::vector<float> left = sine(48, 3, 0.7f), right = sine(31, 3, -0.4f);
    const auto l0 = left, r0 = right;
    float* channels[2] = {left.data(), right.data()};
    e.processBlock(channels, unsigned(left.size()));
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
    EXPECT_EQ(e.driveRamp.remaining, 32.0); // and no ramp moved
}

TEST(SinExciter, MixGlidesOver32Samples)
{
    SinExciter e = exciter(0.5f, 0.0f);
    e.setMix(1.0f, false);
    e.setMix(1.0f, false); // the same value again does not restart the glide
    std::vector<float> x(40, 0.5f);
    float* channels[1] = {x.data()};
    e.processBlock(channels, 40);
    const float shaped = float(std::sin(pi / 4));
    for (int i = 0; i < 40; ++i)
    {
        const float D = std::min(1.0f, float(i + 1) / 32.0f);
        EXPECT_NEAR(x[size_t(i)], 0.5f * (1.0f - D) + shaped * D, 1e-5f) << i;
    }
}

TEST(SinExciter, OutOfRangeSettingsAreReported)
{
    SinExciter e;
    testing::internal::CaptureStderr();
    e.setDrive(1.5f, true);
    e.setMix(-0.1f, true);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("(v >= 0.f) && (v <= 1.f)"), std::string::npos) << report;
}

// ------------------------------------------------------------------ clipper

VariableClipper clipper(float threshold, float width)
{
    VariableClipper c;
    c.numChannels = 1;
    c.setThreshold(threshold, true);
    c.setTransitionWidth(width, true);
    return c;
}

float clip(VariableClipper& c, float x)
{
    const float* in[1] = {&x};
    float y = 0.0f;
    float* out[1] = {&y};
    c.processBlock(in, out, 1);
    return y;
}

TEST(VariableClipper, StaticCurveInsideAtAndBeyondTheKnee)
{
    struct Case
    {
        float threshold, width, x, expected;
        bool clipped;
    };
    const Case cases[] = {
        // Hard clipper.
        {1.0f, 0.0f, 0.9f, 0.9f, false},
        {1.0f, 0.0f, 1.0f, 1.0f, false},
        {1.0f, 0.0f, -1.5f, -1.0f, true},
        {0.5f, 0.0f, 0.7f, 0.5f, true},
        // Soft knee of half-width 0.5 around 1: below, inside, at the top, beyond.
        {1.0f, 0.5f, 0.5f, 0.5f, false},
        {1.0f, 0.5f, 1.2f, 1.2f - 0.49f * 0.5f, false},
        {1.0f, 0.5f, -1.4f, -(1.4f - 0.81f * 0.5f), false},
        {1.0f, 0.5f, 1.5f, 1.0f, false},
        {1.0f, 0.5f, 1.6f, 1.0f, true},
        {1.0f, 0.5f, -3.0f, -1.0f, true},
    };
    for (const Case& c : cases)
    {
        VariableClipper v = clipper(c.threshold, c.width);
        EXPECT_NEAR(clip(v, c.x), c.expected, 1e-6f) << c.threshold << " " << c.width << " " << c.x;
        EXPECT_EQ(v.clipped, c.clipped) << c.threshold << " " << c.width << " " << c.x;
    }
}

TEST(VariableClipper, KneeIsContinuousInValueAndSlope)
{
    VariableClipper v = clipper(0.8f, 0.4f);
    float previous = clip(v, 0.0f), previousSlope = 1.0f;
    const float step = 1e-3f;
    for (float x = step; x < 2.0f; x += step)
    {
        const float y = clip(v, x);
        const float slope = (y - previous) / step;
        ASSERT_LT(std::abs(slope - previousSlope), 0.01f) << x;
        ASSERT_GE(slope, -1e-3f) << x;
        previous = y;
        previousSlope = slope;
    }
    EXPECT_NEAR(previous, 0.8f, 1e-6f);
}

TEST(VariableClipper, ClipIndicatorCoversTheWholeBlockAndClearsOnReset)
{
    VariableClipper v = clipper(1.0f, 0.0f);
    v.numChannels = 2;
    std::vector<float> left(64, 0.1f), right(64, 0.1f);
    right[40] = 2.0f; // one hot sample on one channel
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {left.data(), right.data()};
    v.processBlock(in, out, 64);
    EXPECT_TRUE(v.clipped);
    EXPECT_EQ(right[40], 1.0f);
    v.processBlock(in, out, 64);
    EXPECT_FALSE(v.clipped); // the next block is quiet
    right[0] = -5.0f;
    v.processBlock(in, out, 64);
    EXPECT_TRUE(v.clipped);
    v.reset();
    EXPECT_FALSE(v.clipped);
}

TEST(VariableClipper, WidthIsClampedBelowOneAndReported)
{
    VariableClipper v;
    v.setTransitionWidth(1.0f, true);
    EXPECT_EQ(v.transitionWidth, 0.99999994f);
    testing::internal::CaptureStderr();
    v.setTransitionWidth(1.5f, true);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("(v >= 0.f) && (v <= 1.f)"), std::string::npos) << report;
    EXPECT_EQ(v.transitionWidth, 0.99999994f);
}

TEST(VariableClipper, ThresholdGlidesOver32Samples)
{
    VariableClipper v = clipper(1.0f, 0.0f);
    v.setThreshold(0.5f, false);
    std::vector<float> x(40, 2.0f), y(40);
    const float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    v.processBlock(in, out, 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_NEAR(y[size_t(i)], 1.0f - 0.5f * std::min(1.0f, float(i + 1) / 32.0f), 1e-6f) << i;
}
