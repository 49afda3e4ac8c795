#include "CustomKnob.h"

namespace Vantor
{

CustomKnob::CustomKnob()
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // 270° clockwise from 7:30 through twelve o'clock to 4:30.
    setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

} // namespace Vantor
