// The knob's arithmetic: box, ring, lit rules, puck and value text.

#include "common/ui/KnobGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace kg = Vantor::KnobGeometry;

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float start = 1.25f * pi;
constexpr float end = 2.75f * pi;
constexpr int N = 10;

struct BoxCase
{
    int x, y, w, h;
    float bx, by, bw, bh;
};

TEST(KnobGeometry, KnobBoxKeepsTheKnobCentredInWideTallAndEmptyAreas)
{
    const BoxCase cases[] = {
        {0, 0, 100, 60, 14.8f, 0.0f, 70.4f, 60.0f},          // wide: 0.26·100 + 0.74·60
        {0, 0, 60, 100, 0.0f, 20.0f, 60.0f, 60.0f},          // tall: square, moved down by 20
        {10, 5, 100, 60, 24.8f, 5.0f, 70.4f, 60.0f},         // offset areas keep the offset
        {0, 110, 459, 275, 68.08f, 110.0f, 322.84f, 275.0f}, // the pitch editor's knob row
        {0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto box = kg::knobBox(c.x, c.y, c.w, c.h);
        EXPECT_NEAR(box.getX(), c.bx, 1e-3f);
        EXPECT_NEAR(box.getY(), c.by, 1e-3f);
        EXPECT_NEAR(box.getWidth(), c.bw, 1e-3f);
        EXPECT_NEAR(box.getHeight(), c.bh, 1e-3f);
        EXPECT_NEAR(box.getCentreX(), static_cast<float>(c.x) + 0.5f * static_cast<float>(c.w), 1e-3f);
    }
}

TEST(KnobGeometry, NegativeSizesGiveAnEmptyBox)
{
    const auto box = kg::knobBox(0, 0, -10, 20);
    EXPECT_EQ(box.getWidth(), 0.0f);
    EXPECT_EQ(box.getHeight(), 0.0f);
}

TEST(KnobGeometry, RingSpreadsOverTheSweepWithTheMiddleDotAtTheTop)
{
    const juce::Point<float> centre(100.0f, 100.0f);
    const float body = 75.0f;
    for (int i = 0; i <= 2 * N; ++i)
    {
        SCOPED_TRACE(i);
        const auto dot = kg::ringDot(centre, body, i, N, start, end);
        // Unrotated, every dot sits straight above the centre.
        EXPECT_NEAR(dot.unrotatedCentre.x, centre.x, 1e-3f);
        const float radius = body * (0.65f + 0.05f * std::abs(i - N) / (N - 1.0f));
        EXPECT_NEAR(centre.y - dot.unrotatedCentre.y, radius, 1e-3f);
        EXPECT_NEAR(dot.rotation, 1.5f * pi * (i - N) / (2.0f * N), 1e-5f);
    }
    // The ends of the ring lie at the ends of the sweep, 135° either side of the top.
    EXPECT_NEAR(kg::ringDot(centre, body, 0, N, start, end).rotation, -0.75f * pi, 1e-5f);
    EXPECT_NEAR(kg::ringDot(centre, body, 2 * N, N, start, end).rotation, 0.75f * pi, 1e-5f);
    // Radius grows from 0.65 at the top by 0.05 per N − 1 dots: 0.70 one dot
    // before each end, a little more at the ends themselves.
    EXPECT_FLOAT_EQ(kg::ringRadiusFactor(N, N), 0.65f);
    EXPECT_FLOAT_EQ(kg::ringRadiusFactor(1, N), 0.70f);
    EXPECT_FLOAT_EQ(kg::ringRadiusFactor(2 * N - 1, N), 0.70f);
    EXPECT_FLOAT_EQ(kg::ringRadiusFactor(0, N), 0.65f + 0.05f * 10.0f / 9.0f);
}

TEST(KnobGeometry, DegenerateRingsStayFinite)
{
    // N = 1 and N = 0 would divide by zero in the radius and rotation laws.
    for (int n : {0, 1})
        for (int i = 0; i <= 2 * n; ++i)
        {
            const auto dot = kg::ringDot({50.0f, 50.0f}, 40.0f, i, n, start, end);
            EXPECT_TRUE(std::isfinite(dot.unrotatedCentre.y));
            EXPECT_TRUE(std::isfinite(dot.rotation));
        }
}

TEST(KnobGeometry, LabelAnchorsAreTheRotatedEndDots)
{
    const juce::Point<float> centre(100.0f, 100.0f);
    const auto first = kg::rotatedAnchor(kg::ringDot(centre, 75.0f, 0, N, start, end), centre);
    const auto last = kg::rotatedAnchor(kg::ringDot(centre, 75.0f, 2 * N, N, start, end), centre);
    // 7:30 and 4:30 positions, mirror images of each other within a pixel.
    EXPECT_LT(first.x, 100);
    EXPECT_GT(last.x, 100);
    EXPECT_GT(first.y, 100);
    // Truncating twice costs up to two pixels of symmetry.
    EXPECT_NEAR(first.y, last.y, 2);
    EXPECT_NEAR(100 - first.x, last.x - 100, 2);
    // Radius 75 · 0.7056 at 135° from the top.
    const float radius = 75.0f * kg::ringRadiusFactor(0, N);
    EXPECT_NEAR(static_cast<float>(last.x), 100.0f + radius * std::sin(0.75f * pi), 2.0f);
    EXPECT_NEAR(static_cast<float>(last.y), 100.0f - radius * std::cos(0.75f * pi), 2.0f);
}

int countLit(int n, float pos, bool style3)
{
    int lit = 0;
    for (int i = 0; i <= 2 * n; ++i)
        lit += style3 ? kg::isStyle3DotLit(i, n, pos) : kg::isBrightnessLit(kg::dotBrightness(i, n, pos));
    return lit;
}

TEST(KnobGeometry, LitDotsFollowThePositionInEachRule)
{
    struct Case
    {
        float pos;
        bool style3;
        int lit;
    };
    const Case cases[] = {
        {0.0f, false, 0},  // b0 = 0.5 is not enough
        {1.0f, false, 21}, //
        {0.5f, false, 11}, // b = 11 − i, lit while above 0.6: dots 0 … 10
        {0.0f, true, 1},   // dot 0 is lit even at position 0
        {0.5f, true, 11},  // dots 0 … 10
        {1.0f, true, 21},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << (c.style3 ? " style 3" : " style 0"));
        EXPECT_EQ(countLit(N, c.pos, c.style3), c.lit);
    }
    EXPECT_FLOAT_EQ(kg::dotBrightness(0, N, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(kg::dotBrightness(20, N, 1.0f), 1.0f);
}

TEST(KnobGeometry, PuckTravelsBetweenTheEndsOfTheSweepOnTheRingCurve)
{
    const auto frame = kg::style3Frame({0.0f, 0.0f, 100.0f, 100.0f});
    EXPECT_FLOAT_EQ(frame.reducedScale, 96.0f);
    EXPECT_FLOAT_EQ(frame.centre.x, 50.0f);
    EXPECT_FLOAT_EQ(frame.centre.y, 4.0f + 0.53f * 96.0f);

    struct Case
    {
        float pos, fraction, radius;
    };
    for (const Case c : {Case{0.0f, 0.012f, 0.70f}, Case{0.5f, 0.5f, 0.65f}, Case{1.0f, 0.988f, 0.70f}})
    {
        SCOPED_TRACE(c.pos);
        const auto puck = kg::style3Puck(frame, start, end, c.pos);
        EXPECT_NEAR(puck.sweepFraction, c.fraction, 1e-6f);
        EXPECT_NEAR(puck.radiusFactor, c.radius, 1e-6f);
        EXPECT_NEAR(puck.diameter, 0.1275f * 96.0f, 1e-4f);
        EXPECT_NEAR(puck.centre.getDistanceFrom(frame.centre), 0.75f * 96.0f * c.radius, 1e-3f);
        // Its angle from twelve o'clock, clockwise.
        const auto d = puck.centre - frame.centre;
        const float angle = std::atan2(d.x, -d.y);
        EXPECT_NEAR(angle, -0.75f * pi + 1.5f * pi * c.fraction, 1e-4f);
    }
    // At the middle it sits straight above the centre.
    const auto top = kg::style3Puck(frame, start, end, 0.5f);
    EXPECT_NEAR(top.centre.x, frame.centre.x, 1e-3f);
    EXPECT_LT(top.centre.y, frame.centre.y);
}

TEST(KnobGeometry, ValueTextRoundsHalvesUp)
{
    const std::pair<double, const char*> cases[] = {
        {49.5, "50"}, {49.49, "49"}, {0.0, "0"}, {100.0, "100"}, {-0.7, "0"}, {-1.6, "-1"}, {-3.0, "-2"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(kg::valueText(value), juce::String(text)) << value;
    EXPECT_EQ(kg::valueText(std::nan("")), juce::String());
}

TEST(KnobGeometry, GlowAlphaFallsAsTheSquareOfTheDistance)
{
    const std::array<juce::uint8, 7> expected64 = {64, 64, 41, 23, 10, 3, 0};
    EXPECT_EQ(kg::glowStopBytes(64), expected64);
    const std::array<juce::uint8, 7> expected0 = {0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kg::glowStopBytes(0), expected0);
    EXPECT_EQ(kg::alphaByte(300.0f), 255);
    EXPECT_EQ(kg::alphaByte(-3.0f), 0);
    EXPECT_EQ(kg::alphaByte(127.5f), 128);
}

TEST(KnobGeometry, Style2DotsLieOnOneCircle)
{
    const juce::Point<float> centre(100.0f, 120.0f);
    const float S = 200.0f;
    for (int i = 0; i <= 2 * N; ++i)
        EXPECT_NEAR(kg::style2DotCentre(centre, S, i, N, start, end).getDistanceFrom(centre), 0.4817925f * S, 1e-3f);
    // Middle dot at the top, end dots mirrored.
    EXPECT_NEAR(kg::style2DotCentre(centre, S, N, N, start, end).x, centre.x, 1e-3f);
    const auto first = kg::style2DotCentre(centre, S, 0, N, start, end);
    const auto last = kg::style2DotCentre(centre, S, 2 * N, N, start, end);
    EXPECT_NEAR(first.x - centre.x, -(last.x - centre.x), 1e-3f);
    EXPECT_NEAR(first.y, last.y, 1e-3f);
    EXPECT_GT(first.y, centre.y);
}

} // namespace
