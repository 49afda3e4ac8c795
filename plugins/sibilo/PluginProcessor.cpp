/*
 * Creates the de-esser's parameters and reacts to their changes. The constructor collects the
 * embedded presets, builds the parameter state with a "Preset" and an "Amount" parameter, listens
 * to both and loads the preset the parameter shows. A preset change reloads and rebuilds the
 * chain; an amount change goes to setAmount.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <SibiloBinaryData.h>

namespace Vantor::Sibilo
{

namespace
{
const juce::StringArray listenedParameters{"Preset", "Amount"};

std::vector<EmbeddedResource> embeddedResources()
{
    return listResources(SibiloBinaryData::namedResourceList, SibiloBinaryData::namedResourceListSize,
                         SibiloBinaryData::getNamedResource);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameters(const juce::StringArray& presetNames,
                                                                     int defaultPreset)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    PluginProcessorBase::addPresetAndAmountParameters(layout, presetNames, defaultPreset);
    return layout;
}
} // namespace

PluginProcessor::PluginProcessor() : PluginProcessorBase("Sibilo")
{
    // Presets are collected first because createParameters needs presetNames and the index of the
    // default preset.
    const int defaultPreset = collectPresets(embeddedResources(), "Female Voice");
    parameterState = std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, juce::Identifier("Vantor"),
                                                                          createParameters(presetNames, defaultPreset));
    listenTo(listenedParameters);

    // Loads the initial preset. The value argument is ignored for "Preset", since that branch
    // reads the parameter itself.
    handleParameterChange("Preset", 0.0f);
}

PluginProcessor::~PluginProcessor()
{
    // Stops listening while the parameter state and the members are still alive.
    stopListening();
}

void PluginProcessor::handleParameterChange(const juce::String& parameterID, float newValue)
{
    if (parameterID == "Preset")
    {
        // A preset that yields no effect keeps the previous one; the chain is rebuilt either way.
        loadPresetShownByParameter();
        updateChain();
    }
    else if (parameterID == "Amount")
    {
        setAmount(newValue);
    }
}

juce::RangedAudioParameter* PluginProcessor::getAmountParam()
{
    return parameterState != nullptr ? parameterState->getParameter("Amount") : nullptr;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor(*this);
}

} // namespace Vantor::Sibilo
