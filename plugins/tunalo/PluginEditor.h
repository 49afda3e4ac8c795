#pragma once

// The pitch plug-in's window: preset picker, amount knob, key and scale-type
// pickers, the logo (a link to the web site) and the product name. Every
// control is bound to a host parameter; the editor keeps no state of its own.

#include "PluginProcessor.h"

#include "common/ui/ChoicePickerAttachments.h"
#include "common/ui/CustomKnob.h"
#include "common/ui/LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Vantor::Tunalo
{

class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener, public juce::Timer
{
  public:
    explicit PluginEditor(PluginProcessor& processor);
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;

    // Where the controls go in an editor of the given size.
    struct Layout
    {
        juce::Rectangle<int> presetPicker, amountKnob, scalePicker, qualityPicker, logoButton;
    };
    static Layout computeLayout(float width, float height, float logoAspectRatio);

    // The shade ellipse painted over the background.
    static juce::Rectangle<float> shadeEllipse(float width, float height);

    static constexpr int defaultWidth = 459;
    static constexpr int defaultHeight = 510;
    static constexpr int timerIntervalMs = 33;

  private:
    PluginProcessor& processor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    CustomKnob amountKnob;
    ChoicePickerRounded scalePicker;
    ChoicePickerRoundedParameterAttachment scaleAttachment;
    ChoicePickerRounded qualityPicker;
    ChoicePickerRoundedParameterAttachment qualityAttachment;
    juce::DrawableButton logoButton;
    float logoAspectRatio = 1.0f;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Vantor::Tunalo
