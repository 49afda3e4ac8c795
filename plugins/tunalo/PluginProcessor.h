#pragma once

// The pitch-correction plug-in: one pitch processor per preset, driven by the
// "Preset", "Amount", "Scale" and "Quality" host parameters. Key and scale type
// become the processor's twelve note switches (the pitch map).

#include "common/PluginProcessorBase.h"

namespace Vantor::Tunalo
{

class PluginProcessor : public PluginProcessorBase
{
  public:
    PluginProcessor();
    ~PluginProcessor() override;

    void handleParameterChange(const juce::String& parameterID, float newValue) override;

    // Recomputes the note switches from "Scale" and "Quality", stores them in
    // the current effect (so every later rebuild carries them) and queues them.
    void updatePitchMap();

    juce::RangedAudioParameter* getAmountParam() override;
    juce::AudioProcessorEditor* createEditor() override;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace Vantor::Tunalo
