#include "common/AmountText.h"

#include <cmath>

namespace Vantor
{

juce::String amountToText(float amountPercent)
{
    const float tenths = std::round(amountPercent * 10.0f);
    // -0.0 would show as "-0 %".
    const float shown = tenths / 10.0f + 0.0f;
    const bool whole = std::fmod(tenths, 10.0f) == 0.0f;
    return (whole ? juce::String(juce::roundToInt(shown)) : juce::String(shown, 1)) + " %";
}

float amountFromText(const juce::String& text)
{
    // The framework's reader ignores the locale and stops at the first
    // character that cannot continue the number, such as " %".
    return text.trim().getFloatValue();
}

} // namespace Vantor
