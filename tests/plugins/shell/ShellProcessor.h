/*
 * Turns (resource name, XML text) pairs into a small PluginProcessorBase plug-in with a "Preset"
 * choice and a continuous "Amount" from 0 to 100 that defaults to 67. The constructor wraps the
 * stored texts as resource records, lets the base collect presets from them, builds the parameter
 * state, subscribes to both parameters and runs the preset branch once. Later changes arrive at
 * handleParameterChange: a preset change reloads the preset and rebuilds the chain, while an
 * Amount change is only forwarded. effectText writes the MixerEffect documents the tests feed in.
 */
#pragma once

// A minimal plug-in over the shared shell, with presets given by the test: the
// same parameter routing as the de-esser plug-in ("Preset", "Amount").

#include "common/PluginProcessorBase.h"

#include <string>
#include <utility>
#include <vector>

class ShellProcessor : public Vantor::PluginProcessorBase
{
  public:
    // resources: (resource name, text) pairs, stored with a terminating NUL like embedded data.
    explicit ShellProcessor(std::vector<std::pair<std::string, std::string>> resourceTexts,
                            const std::string& defaultPreset = "")
        : PluginProcessorBase("Shell"), texts(std::move(resourceTexts))
    {
        // Each record points into the texts member, not the moved-from argument, so the pointers
        // live as long as this object; the size counts the terminating NUL that c_str provides.
        std::vector<Vantor::EmbeddedResource> resources;
        for (const auto& [name, text] : texts)
            resources.push_back({name, text.c_str(), int(text.size() + 1)});
        const int defaultIndex = collectPresets(resources, defaultPreset);

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"Preset", 1}, "Preset", presetNames,
                                                                defaultIndex));
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"Amount", 1}, "Amount",
                                                               juce::NormalisableRange<float>(0.0f, 100.0f), 67.0f));
        parameterState =
            std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "Vantor", std::move(layout));
        listenTo({"Preset", "Amount"});
        // Called from the constructor, this runs ShellProcessor's own version even in a subclass;
        // the value is ignored because the Preset branch does not read it.
        handleParameterChange("Preset", 0.0f);
    }

    ~ShellProcessor() override { stopListening(); }

    void handleParameterChange(const juce::String& id, float value) override
    {
        if (id == "Preset")
        {
            loadPresetShownByParameter();
            updateChain();
        }
        else if (id == "Amount")
        {
            setAmount(value);
        }
    }

    juce::RangedAudioParameter* getAmountParam() override { return parameterState->getParameter("Amount"); }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

  private:
    std::vector<std::pair<std::string, std::string>> texts;
};

// A `MixerEffect` document: processors as (type name, [(parameter, value text)]).
inline std::string
effectText(const std::string& name,
           const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& processors,
           const std::string& extraAttributes = "Id=\"1\"")
{
    std::string text = "<?xml version=\"1.0\"?>\r\n<MixerEffect Name=\"" + name + "\" " + extraAttributes + ">\r\n";
    for (const auto& [type, params] : processors)
    {
        text += "  <Processor Name=\"" + type + "\">\r\n";
        for (const auto& [param, value] : params)
            text += "    <Param Name=\"" + param + "\" Value=\"" + value + "\"/>\r\n";
        text += "  </Processor>\r\n";
    }
    return text + "</MixerEffect>\r\n";
}
