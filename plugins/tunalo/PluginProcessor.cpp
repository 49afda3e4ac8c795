/*
 * Creates the pitch plug-in's parameters and turns them into processor settings. Besides "Preset"
 * and "Amount" it adds the "Scale" and "Quality" choices, listens to all four and loads the
 * default preset. A preset change rebuilds the chain and then reapplies the pitch map, so the
 * newly loaded effect data carries the current key and scale type. "Scale" and "Quality" changes
 * only update the map. updatePitchMap writes twelve on/off note switches into the first processor
 * of the current effect under propertyLock and queues each one.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "Scales.h"

#include <TunaloBinaryData.h>

#include <cstring>

namespace Vantor::Tunalo
{

namespace
{
const juce::StringArray listenedParameters{"Preset", "Amount", "Scale", "Quality"};

std::vector<EmbeddedResource> embeddedResources()
{
    return listResources(TunaloBinaryData::namedResourceList, TunaloBinaryData::namedResourceListSize,
                         TunaloBinaryData::getNamedResource);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameters(const juce::StringArray& presetNames,
                                                                     int defaultPreset)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    PluginProcessorBase::addPresetAndAmountParameters(layout, presetNames, defaultPreset);
    // Both choices default to index 0: the chromatic key and the first scale type, "Maj".
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"Scale", 1}, "Scale", scaleNames, 0));
    layout.add(
        std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"Quality", 1}, "Quality", qualityNames, 0));
    return layout;
}
} // namespace

PluginProcessor::PluginProcessor() : PluginProcessorBase("Tunalo")
{
    const int defaultPreset = collectPresets(embeddedResources(), "All-rounder");
    parameterState = std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, juce::Identifier("Vantor"),
                                                                          createParameters(presetNames, defaultPreset));
    listenTo(listenedParameters);

    handleParameterChange("Preset", 0.0f);
}

PluginProcessor::~PluginProcessor()
{
    stopListening();
}

void PluginProcessor::handleParameterChange(const juce::String& parameterID, float newValue)
{
    if (parameterID == "Preset")
    {
        // A preset that yields no effect keeps the previous one; the chain is rebuilt either way.
        loadPresetShownByParameter();
        updateChain();
        // Runs after updateChain, so the switches are written into the newly loaded effect data
        // and queued to the rebuilt chain.
        updatePitchMap();
    }
    else if (parameterID == "Amount")
    {
        setAmount(newValue);
    }
    else if (parameterID == "Scale" || parameterID == "Quality")
    {
        updatePitchMap();
    }
}

void PluginProcessor::updatePitchMap()
{
    // A choice parameter's raw value is its index, so truncation yields it; for example, 3.0 gives
    // 3, the key "D".
    const int scale = int(parameterState->getRawParameterValue("Scale")->load());
    const int quality = int(parameterState->getRawParameterValue("Quality")->load());
    const std::array<bool, 12> allowed = allowedPitchClasses(scale, quality);

    // Another thread may load a preset or move the amount meanwhile.
    const juce::ScopedLock lock(propertyLock);
    if (currentEffect.processors == nullptr || currentEffect.processors->empty())
        return;
    // The first processor of the chain is taken as the one that owns the note switches.
    ProcessorChain::ProcessorData& pitchProcessor = currentEffect.processors->front();

    // For key "C" (1) and "Maj" (0), pitch classes 0, 2, 4, 5, 7, 9 and 11 are on. NoteC, NoteD,
    // NoteE, NoteF, NoteG, NoteA and NoteB get 1, and the five others get 0.
    for (size_t e = 0; e < allowed.size(); ++e)
    {
        const std::string& name = noteSwitchNames[e];
        const float v = allowed[e] ? 1.0f : 0.0f;

        // The chain data carries the map, so every later rebuild starts from it.
        auto& settings = pitchProcessor.parameters;
        const auto found =
            std::find_if(settings.begin(), settings.end(), [&](const auto& setting) { return setting.name == name; });
        if (found == settings.end())
        {
            // Only right after a preset load, whose own update follows and stores the map.
            if (!isRealtimeAudioThread())
                settings.push_back({name, v, v});
        }
        else if (found->value0 != v || found->value1 != v)
            found->value0 = found->value1 = v;

        // The value is queued even when it was already stored, but only for a switch the
        // dictionary knows (an index of 0 or more).
        const auto& info = dictionary.getParameterInfo(pitchProcessor.name, name);
        if (info.index >= 0)
            queueParameterChange(0, info.index, v);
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

} // namespace Vantor::Tunalo
