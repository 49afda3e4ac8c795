/*
 * Turns note-duration labels such as "1/8" into strings of music-font glyphs and draws them.
 * LookAndFeel::paintNoteDuration draws such a string, and NoteDurationMenuComponent is a
 * popup-menu item that paints itself through it. glyphsFor matches the label text, while
 * fontHeightFor and textBoxFor size the font and the text box from the target area.
 * paintNoteDuration combines all three with musicFont.
 */
#include "NoteDurations.h"

#include "LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace Vantor
{

namespace NoteDurations
{

namespace
{
// SMuFL code points (private-use area).
constexpr juce::juce_wchar augmentationDot = 0xE1E7;
constexpr juce::juce_wchar timeSignatureThree = 0xE083;

struct NoteGlyph
{
    const char* denominator;
    juce::juce_wchar glyph; // stem-up note
    bool hasTriplet;
};

const NoteGlyph noteGlyphs[] = {
    {"2", 0xE1D3, true},  {"4", 0xE1D5, true},  {"8", 0xE1D7, true},
    {"16", 0xE1D9, true}, {"32", 0xE1DB, true}, {"64", 0xE1DD, false},
};
} // namespace

// Tries each denominator in turn. "1/N" gives the note glyph, "1/Nd" adds a space and the
// augmentation dot, and "1/Nt" adds a space and the three, but only where hasTriplet is set; so
// "1/64t", and any text that matches nothing, gives an empty string.
juce::String glyphsFor(const juce::String& label)
{
    for (const auto& note : noteGlyphs)
    {
        const juce::String plain = juce::String("1/") + note.denominator;
        juce::String glyphs = juce::String::charToString(note.glyph);
        if (label == plain)
            return glyphs;
        if (label == plain + "d")
            return glyphs + " " + juce::String::charToString(augmentationDot);
        if (note.hasTriplet && label == plain + "t")
            return glyphs + " " + juce::String::charToString(timeSignatureThree);
    }
    return {};
}

float fontHeightFor(juce::Rectangle<float> area)
{
    // E.g. an area 20 px tall gives a 49 px font, taller than the area itself.
    return 2.45f * area.getHeight();
}

juce::Rectangle<int> textBoxFor(juce::Rectangle<float> area)
{
    // The box keeps the area's left, top and width but is 1.5 times as tall, never negative. Each
    // edge is rounded on its own, e.g. x 10.4, y 5.6, width 30, height 20 gives left 10, top 6,
    // right 40, bottom 36.
    const auto box = area.withHeight(std::max(0.0f, 1.5f * area.getHeight()));
    const auto edge = [](float v) { return static_cast<int>(std::nearbyint(v)); };
    return juce::Rectangle<int>::leftTopRightBottom(edge(box.getX()), edge(box.getY()), edge(box.getRight()),
                                                    edge(box.getBottom()));
}

} // namespace NoteDurations

void LookAndFeel::paintNoteDuration(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label,
                                    bool highlighted) const
{
    g.setFont(musicFont->withHeight(NoteDurations::fontHeightFor(area)));
    g.setColour(findColour(highlighted ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    // One line with a minimum horizontal scale of 1, so the glyphs are never squeezed; an empty
    // glyph string draws nothing.
    g.drawFittedText(NoteDurations::glyphsFor(label), NoteDurations::textBoxFor(area), juce::Justification::centred, 1,
                     1.0f);
}

NoteDurationMenuComponent::NoteDurationMenuComponent(LookAndFeel& lnf, const juce::String& text, int width, int height)
    : juce::PopupMenu::CustomComponent(true), label(text), lookAndFeel(lnf), idealWidth(width), idealHeight(height)
{
}

void NoteDurationMenuComponent::getIdealSize(int& width, int& height)
{
    width = idealWidth;
    height = idealHeight;
}

void NoteDurationMenuComponent::paint(juce::Graphics& g)
{
    // Highlighted items get the menu's highlight background and the on text colour.
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId));
    lookAndFeel.paintNoteDuration(g, getBounds().toFloat(), label, highlighted);
}

} // namespace Vantor
