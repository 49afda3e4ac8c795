#pragma once

// Musical note durations ("1/4", "1/8d", "1/16t", …) shown as glyphs of the
// embedded SMuFL music font, and a pop-up menu item that draws one.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantor
{

class LookAndFeel;

namespace NoteDurations
{

// The glyph string of a label ("d" dotted, "t" triplet): a stem-up note and,
// for dotted and triplet durations, a space and an augmentation dot or a
// digit 3. Labels outside the table (1/64t, 1/1, "") give an empty string.
juce::String glyphsFor(const juce::String& label);

// Font height used for an area of the given height.
float fontHeightFor(juce::Rectangle<float> area);

// The box the glyphs are fitted into: the area 1.5 times as tall, top edge
// kept, with each edge rounded to whole pixels.
juce::Rectangle<int> textBoxFor(juce::Rectangle<float> area);

} // namespace NoteDurations

// A pop-up menu item showing one note duration; a click on it chooses it.
class NoteDurationMenuComponent : public juce::PopupMenu::CustomComponent
{
  public:
    NoteDurationMenuComponent(LookAndFeel& lookAndFeel, const juce::String& label, int idealWidth, int idealHeight);

    void getIdealSize(int& width, int& height) override;
    void paint(juce::Graphics& g) override;

  private:
    juce::String label;
    LookAndFeel& lookAndFeel;
    int idealWidth;
    int idealHeight;
};

} // namespace Vantor
