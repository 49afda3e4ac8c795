#pragma once

// Keys and scale types of the pitch plug-in, and the notes they allow.

#include <juce_core/juce_core.h>

#include <array>
#include <string>

namespace Vantor::Tunalo
{

// "Chr." (chromatic: every note) followed by the twelve tonics C, Db, …, B.
extern const juce::StringArray scaleNames;

// The scale types: "Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm".
extern const juce::StringArray qualityNames;

// Names of the pitch processor's note switches for pitch classes 0…11:
// "Note" followed by the tonic's name ("NoteC", "NoteDb", …, "NoteB").
extern const std::array<std::string, 12> noteSwitchNames;

// Allowed pitch classes (0 = C … 11 = B) for a key (position in scaleNames) and
// a scale type (position in qualityNames). Chromatic allows all twelve; a scale
// type outside the list allows none.
std::array<bool, 12> allowedPitchClasses(int scale, int quality);

} // namespace Vantor::Tunalo
