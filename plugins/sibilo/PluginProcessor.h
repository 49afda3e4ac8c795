#pragma once

// The de-esser plug-in: one de-esser processor per preset, driven by the
// "Preset" and "Amount" host parameters.

#include "common/PluginProcessorBase.h"

namespace Vantor::Sibilo
{

class PluginProcessor : public PluginProcessorBase
{
  public:
    PluginProcessor();
    ~PluginProcessor() override;

    void handleParameterChange(const juce::String& parameterID, float newValue) override;

    juce::RangedAudioParameter* getAmountParam() override;
    juce::AudioProcessorEditor* createEditor() override;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace Vantor::Sibilo
