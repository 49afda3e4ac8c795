#pragma once

// Keys and scale types of the pitch plug-in, and the notes they allow.

#include <juce_core/juce_core.h>

#include <array>

namespace Vantor::Tunalo
{

// "Chr." (chromatic: every note) followed by the twelve tonics C, Db, …, B.
extern const juce::StringArray scaleNames;

// The scale types: "Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm".
extern const juce::StringArray qualityNames;

// Allowed pitch classes (0 = C … 11 = B) for a key (position in scaleNames) and
// a scale type (position in qualityNames). Chromatic allows all twelve; a scale
// type outside the list allows none.
std::array<bool, 12> allowedPitchClasses(int scale, int quality);

} // namespace Vantor::Tunalo
