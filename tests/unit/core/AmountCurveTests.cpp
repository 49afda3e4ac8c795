/*
 * Checks the two amount helpers: amountToFraction turns a 0–100 amount into a fraction clamped to
 * [0, 1], and amountCurveValue maps such a fraction between two end values along a curve chosen by
 * flag bits. Table-driven cases give each expected value with its tolerance, and a loop over every
 * curve checks that both ends are met.
 */
#include "PlaybackEngine/DspProcessors/AmountCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using tessera::dspprocessors::amountCurveValue;
using tessera::dspprocessors::amountToFraction;

TEST(AmountCurve, AmountIsClampedToTheRange)
{
    const struct
    {
        float amount;
        float x;
    } cases[] = {{0.0f, 0.0f},   {67.0f, 0.67f}, {100.0f, 1.0f},
                 {150.0f, 1.0f}, {-5.0f, 0.0f},  {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    // 67 gives 0.67, while 150 and -5 clamp to 1 and 0; NaN also lands on 0.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(amountToFraction(c.amount), c.x) << c.amount;
}

TEST(AmountCurve, FlagsChooseTheCurve)
{
    // Flag bits: 2 logarithmic, 4 squared, 8 cubed, 16 fourth power; others are descriptive.
    const struct
    {
        const char* what;
        float value0, value1, x;
        int flags;
        float expected, tolerance;
    } cases[] = {
        {"linear falling", 100.0f, 30.0f, 0.5f, 0, 65.0f, 1e-5f},
        {"linear, descriptive bits ignored", 0.0f, 1.0f, 0.25f, 1 | 32 | 128, 0.25f, 1e-6f},
        {"linear tuning", 427.47f, 452.9f, 0.67f, 0, 444.5081f, 1e-3f},
        {"geometric", 53.4f, 440.0f, 0.5f, 2, 153.2841f, 1e-3f},
        {"geometric ends", 100.0f, 25000.0f, 1.0f, 2, 25000.0f, 1e-2f},
        {"squared", 0.0f, 60.0f, 0.5f, 4, 15.0f, 1e-5f},
        {"squared bit of a meter", 0.0f, 60.0f, 0.5f, 0x84, 15.0f, 1e-5f},
        {"cubed", 8.0f, 13.0f, 0.67f, 8, 9.503815f, 1e-4f},
        {"cubed falling", 13.0f, 6.0f, 0.5f, 8, 12.125f, 1e-5f},
        {"fourth power", 0.0f, 16.0f, 0.5f, 16, 1.0f, 1e-6f},
        {"logarithmic wins over cubed", 1.0f, 100.0f, 0.5f, 2 | 8, 10.0f, 1e-4f},
        {"squared wins over cubed", 0.0f, 8.0f, 0.5f, 4 | 8, 2.0f, 1e-6f},
    };
    // Worked numbers: cubed is 8 + (13 - 8) * 0.67^3 = 9.503815, geometric is 53.4 * (440 /
    // 53.4)^0.5 = 153.2841, and with bits 2 and 8 both set 1 * 100^0.5 = 10 shows the logarithmic
    // curve is used.
    for (const auto& c : cases)
        EXPECT_NEAR(amountCurveValue(c.value0, c.value1, c.x, c.flags), c.expected, c.tolerance) << c.what;
}

TEST(AmountCurve, EveryCurveMeetsBothEnds)
{
    for (int flags : {0, 2, 4, 8, 16})
    {
        EXPECT_FLOAT_EQ(amountCurveValue(6.0f, 13.0f, 0.0f, flags), 6.0f) << flags;
        EXPECT_NEAR(amountCurveValue(6.0f, 13.0f, 1.0f, flags), 13.0f, 1e-5f) << flags;
    }
}
} // namespace
