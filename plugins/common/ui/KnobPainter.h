#pragma once

// Draws a CustomKnob in its knob style with the look-and-feel's colours and
// fonts. Everything is built from ellipses and gradients; nothing is cached.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vantor
{

class CustomKnob;
class LookAndFeel;

namespace KnobPainter
{

void paint(juce::Graphics& g, const LookAndFeel& lookAndFeel, const CustomKnob& knob, juce::Rectangle<int> bounds,
           float sliderPos, float startAngle, float endAngle);

} // namespace KnobPainter
} // namespace Vantor
