/*
 * Checks the text shown for an amount in percent and how that text is read back. amountToText
 * rounds to a tenth and drops a zero tenth; amountFromText takes a number with or without a
 * percent sign and spaces; every half step from 0 to 100 must read back exactly.
 */
#include "common/AmountText.h"

#include <gtest/gtest.h>

namespace
{
using Vantor::amountFromText;
using Vantor::amountToText;

TEST(AmountText, ShowsAPercentageToATenth)
{
    const struct
    {
        float amount;
        const char* text;
    } cases[] = {{67.0f, "67 %"},  {0.0f, "0 %"},       {100.0f, "100 %"}, {66.5f, "66.5 %"},
                 {66.96f, "67 %"}, {33.333f, "33.3 %"}, {-0.01f, "0 %"},   {12.04f, "12 %"}};
    for (const auto& c : cases)
        EXPECT_EQ(amountToText(c.amount), c.text) << c.amount;
}

TEST(AmountText, ReadsWhatUsersTypeWithOrWithoutThePercentSign)
{
    const struct
    {
        const char* text;
        float amount;
    } cases[] = {{"50", 50.0f},   {"50 %", 50.0f}, {"50%", 50.0f}, {" 12.5 % ", 12.5f}, {"67 %", 67.0f},
                 {"100", 100.0f}, {"0", 0.0f},     {"abc", 0.0f},  {"", 0.0f}};
    // Text that holds no number, such as "abc" or the empty string, reads as 0.
    for (const auto& c : cases)
        EXPECT_EQ(amountFromText(c.text), c.amount) << '"' << c.text << '"';
}

// What a host shows is what it reads back.
TEST(AmountText, ShownTextsReadBackToTheirValue)
{
    for (float amount = 0.0f; amount <= 100.0f; amount += 0.5f)
        EXPECT_EQ(amountFromText(amountToText(amount)), amount) << amount;
}
} // namespace
