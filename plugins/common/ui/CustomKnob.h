#pragma once

// The kit's rotary knob: a juce::Slider carrying the settings that
// Vantor::LookAndFeel::drawRotarySlider reads. Change a setting, then repaint().

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantor
{

class CustomKnob : public juce::Slider
{
  public:
    CustomKnob();

    // N: the ring has 2N+1 dots; negative switches the ring off (0 and 1 are
    // not meaningful rings).
    int ledCount = 10;
    // "OFF" under the first dot and "MAX" under the last (styles 0, 2 and 3).
    bool showEndLabels = true;
    // Shading light comes from the right of the cap instead of the left.
    bool lightFromRight = false;
    // 0, 1, 2 or 3; anything else draws nothing.
    int knobStyle = 0;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomKnob)
};

} // namespace Vantor
