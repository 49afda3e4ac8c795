#pragma once

// The labels of an LV2 bundle's choice parameters. LV2 parameters (unlike
// ports) may not be marked as enumerations, so a choice is a parameter whose
// scale points sit on every whole value of its range; JUCE's LV2 host shows
// those only for enumerations, so hosts read them here.

#include <juce_core/juce_core.h>

#include <map>

namespace Vantor::Host
{

// Parameter URI → labels in value order, for every parameter of the bundle
// whose scale points cover 0, 1, …, n−1. Empty when the bundle has none or
// cannot be read.
std::map<juce::String, juce::StringArray> readLv2ChoiceLabels(const juce::File& bundle);

} // namespace Vantor::Host
