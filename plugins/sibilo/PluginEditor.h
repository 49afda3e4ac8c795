#pragma once

// The de-esser's window: preset picker, amount knob, the logo (a link to the
// web site) and the product name. Every control is bound to a host parameter;
// the editor keeps no state of its own.

#include "PluginProcessor.h"

#include "common/ui/ChoicePickerAttachments.h"
#include "common/ui/CustomKnob.h"
#include "common/ui/LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Vantor::Sibilo
{

class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener
{
  public:
    explicit PluginEditor(PluginProcessor& processor);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}

    // Where the controls go in an editor of the given size.
    struct Layout
    {
        juce::Rectangle<int> presetPicker, amountKnob, logoButton;
    };
    static Layout computeLayout(float width, float height, float logoAspectRatio);

    // The shade ellipse painted over the background.
    static juce::Rectangle<float> shadeEllipse(float width, float height);

    static constexpr int defaultWidth = 459;
    static constexpr int defaultHeight = 510;

  private:
    PluginProcessor& processor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    CustomKnob amountKnob;
    juce::DrawableButton logoButton;
    float logoAspectRatio = 1.0f;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Vantor::Sibilo
