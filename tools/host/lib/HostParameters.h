#pragma once

// Host parameters by the names a host shows. The parameter order differs between
// formats (the VST3 wrapper adds "Bypass" and "Program"), so hosts and tests never rely on
// indices.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>

namespace Vantor::Host
{

// The parameter whose name is exactly name, or null.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name);

// Every parameter name, in the processor's order.
juce::StringArray parameterNames(juce::AudioProcessor& processor);

// Labels of choice parameters that the plug-in's format does not hand over
// (LV2 scale points, see Lv2ChoiceLabels.h), by parameter URI. Loaders call
// this; any thread.
void rememberChoiceLabels(const std::map<juce::String, juce::StringArray>& labelsByParameterUri);

// The texts of a choice parameter, in order; empty for a continuous one.
juce::StringArray choiceTexts(const juce::AudioProcessorParameter& parameter);

// The text of the parameter's current value (for a choice, its label).
juce::String currentText(const juce::AudioProcessorParameter& parameter);

// The normalised value for a user's text: for a choice its text (any letter
// case) or its index, for a continuous parameter a number within its range.
// Nothing, with a message naming the valid values, when the text fits none.
std::optional<float> normalisedValueFor(const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                        juce::String& error);

// Sets a parameter as host automation does (listeners are told).
void setNormalised(juce::AudioProcessorParameter& parameter, float normalised);

} // namespace Vantor::Host
