// Note-duration labels, their glyph strings and the box they are drawn in.

#include "common/ui/LookAndFeel.h"
#include "common/ui/NoteDurations.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace nd = Vantor::NoteDurations;

// Collects each code point in order until the end of the string, so glyph strings can be compared
// as plain numbers.
std::vector<juce::juce_wchar> codePoints(const juce::String& s)
{
    std::vector<juce::juce_wchar> points;
    for (auto p = s.getCharPointer(); !p.isEmpty();)
        points.push_back(p.getAndAdvance());
    return points;
}

TEST(NoteDurations, LabelsMapToTheirNoteAndSuffixGlyphs)
{
    using P = std::vector<juce::juce_wchar>;
    // Each base label maps to one note glyph. A d or t suffix adds a space and a suffix glyph that
    // is the same for every base value. Labels outside the table give an empty string, including a
    // trailing space, an upper-case suffix, 1/64t and sizes beyond the table.
    const std::pair<const char*, P> cases[] = {
        {"1/2", {0xE1D3}},
        {"1/2d", {0xE1D3, ' ', 0xE1E7}},
        {"1/2t", {0xE1D3, ' ', 0xE083}},
        {"1/4", {0xE1D5}},
        {"1/4d", {0xE1D5, ' ', 0xE1E7}},
        {"1/4t", {0xE1D5, ' ', 0xE083}},
        {"1/8", {0xE1D7}},
        {"1/8d", {0xE1D7, ' ', 0xE1E7}},
        {"1/8t", {0xE1D7, ' ', 0xE083}},
        {"1/16", {0xE1D9}},
        {"1/16d", {0xE1D9, ' ', 0xE1E7}},
        {"1/16t", {0xE1D9, ' ', 0xE083}},
        {"1/32", {0xE1DB}},
        {"1/32d", {0xE1DB, ' ', 0xE1E7}},
        {"1/32t", {0xE1DB, ' ', 0xE083}},
        {"1/64", {0xE1DD}},
        {"1/64d", {0xE1DD, ' ', 0xE1E7}},
        // Not in the table: nothing to draw.
        {"1/64t", {}},
        {"1/1", {}},
        {"", {}},
        {"1/4 ", {}},
        {"1/4D", {}},
        {"1/128", {}},
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ(codePoints(nd::glyphsFor(label)), expected) << '"' << label << '"';
}

TEST(NoteDurations, TextBoxIsOneAndAHalfTimesAsTallWithRoundedEdges)
{
    // Edges are rounded to the nearest integer: x 10.4 becomes 10, y 5.6 becomes 6 and right 50.4
    // becomes 50. The height is 1.5 · 20 = 30, so the bottom is 6 + 30 = 36.
    const auto box = nd::textBoxFor({10.4f, 5.6f, 40.0f, 20.0f});
    EXPECT_EQ(box.getX(), 10);
    EXPECT_EQ(box.getY(), 6);
    EXPECT_EQ(box.getRight(), 50);
    EXPECT_EQ(box.getBottom(), 36);
    EXPECT_FLOAT_EQ(nd::fontHeightFor({10.4f, 5.6f, 40.0f, 20.0f}), 49.0f);
    // A zero-height area gives a zero-height box.
    EXPECT_EQ(nd::textBoxFor({0.0f, 0.0f, 10.0f, 0.0f}).getHeight(), 0);
}

// Counts pixels above 200 alpha that are within 30 of the colour on every channel, so faint
// anti-aliased edges are ignored.
int countNear(const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            n += c.getAlpha() > 200 && std::abs(c.getRed() - colour.getRed()) < 30 &&
                 std::abs(c.getGreen() - colour.getGreen()) < 30 && std::abs(c.getBlue() - colour.getBlue()) < 30;
        }
    return n;
}

TEST(NoteDurations, DrawsInTheOffOrOnTextColourAndNothingForUnknownLabels)
{
    Vantor::LookAndFeel lnf;
    const juce::Colour offColour(0xff2040ff), onColour(0xffff4020);
    lnf.setColour(juce::TextButton::textColourOffId, offColour);
    lnf.setColour(juce::TextButton::textColourOnId, onColour);

    // Each call paints into a fresh transparent 120 x 120 image, so counts from one drawing never
    // carry over into another.
    const auto draw = [&](const juce::String& label, bool highlighted)
    {
        juce::Image image(juce::Image::ARGB, 120, 120, true);
        juce::Graphics g(image);
        lnf.paintNoteDuration(g, {10.0f, 20.0f, 100.0f, 30.0f}, label, highlighted);
        return image;
    };
    // An unhighlighted label uses only the off text colour and a highlighted one only the on
    // colour; 1/64t has no glyphs and so draws nothing.
    const auto plain = draw("1/4", false);
    EXPECT_GT(countNear(plain, offColour), 20);
    EXPECT_EQ(countNear(plain, onColour), 0);
    const auto lit = draw("1/8d", true);
    EXPECT_GT(countNear(lit, onColour), 20);
    EXPECT_EQ(countNear(lit, offColour), 0);
    EXPECT_EQ(countNear(draw("1/64t", false), offColour), 0);
}

TEST(NoteDurations, HighlightedMenuItemFillsItsBackgroundAndDrawsInTheOnColour)
{
    Vantor::LookAndFeel lnf;
    const juce::Colour highlight(0xff10e010), offColour(0xff2040ff), onColour(0xffff4020);
    lnf.setColour(juce::PopupMenu::highlightedBackgroundColourId, highlight);
    lnf.setColour(juce::TextButton::textColourOffId, offColour);
    lnf.setColour(juce::TextButton::textColourOnId, onColour);

    Vantor::NoteDurationMenuComponent item(lnf, "1/4", 60, 30);
    item.setSize(60, 30);
    const auto paintItem = [&item]
    {
        juce::Image image(juce::Image::ARGB, 60, 30, true);
        juce::Graphics g(image);
        item.paint(g);
        return image;
    };
    const auto plain = paintItem();
    EXPECT_EQ(countNear(plain, highlight), 0); // the menu's own background stays
    EXPECT_GT(countNear(plain, offColour), 10);

    // Highlighting must fill more than half of the 60 x 30 item with the highlight colour and
    // switch the glyphs to the on colour.
    item.setHighlighted(true);
    const auto lit = paintItem();
    EXPECT_GT(countNear(lit, highlight), 60 * 30 / 2);
    EXPECT_GT(countNear(lit, onColour), 10);
    EXPECT_EQ(countNear(lit, offColour), 0);
}

} // namespace
