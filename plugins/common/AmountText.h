#pragma once

// How hosts show and read the "Amount" macro: a percentage such as "67 %".

#include <juce_core/juce_core.h>

namespace Vantor
{

// "67 %" for 67; a value that is not whole to a tenth keeps one decimal ("66.5 %").
juce::String amountToText(float amountPercent);

// The number a user typed, with or without the percent sign ("50", "50%",
// " 50.5 % "). Read the same under every locale. A text that does not start
// with a number gives 0, as the framework's own number parameters do.
float amountFromText(const juce::String& text);

} // namespace Vantor
