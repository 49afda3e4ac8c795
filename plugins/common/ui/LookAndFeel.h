#pragma once

// The look-and-feel both editors draw with: three embedded fonts, a palette of
// sixteen numbered colour slots on top of a few JUCE widget colours, and the
// rotary knob in four styles. Each editor owns one, installs it on itself and
// overwrites part of the palette with its own colours.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Vantor
{

class LookAndFeel : public juce::LookAndFeel_V4
{
  public:
    enum ColourIds
    {
        backgroundColourId = 0,
        backgroundGradientColourId = 1,
        shadeColourId = 2,
        outlineColourId = 3,
        logoColourId = 4,
        titleColourId = 5,
        knobCapColourId = 6,
        knobShadowColourId = 7,
        knobBodyColourId = 8,
        knobPointerColourId = 9,
        knobPointerGradientColourId = 10,
        ledOffColourId = 11,
        ledOffGradientColourId = 12,
        ledOnColourId = 13,
        ledOnGradientColourId = 14,
        knobLabelColourId = 15,
    };
    static constexpr int numColourSlots = 16;

    LookAndFeel();
    ~LookAndFeel() override;

    // Never modified after construction: copy one before changing its height
    // or kerning.
    const std::shared_ptr<const juce::Font> mediumFont;
    const std::shared_ptr<const juce::Font> lightFont;
    const std::shared_ptr<const juce::Font> musicFont;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    // Draws a note-duration label ("1/4", "1/8d", "1/16t", …) as music glyphs
    // into area. Labels without a glyph draw nothing.
    void paintNoteDuration(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label,
                           bool highlighted) const;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel)
};

} // namespace Vantor
