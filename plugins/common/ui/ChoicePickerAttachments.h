#pragma once

// Keep a choice picker and a juce::AudioParameterChoice in step, both ways, the
// way JUCE's own slider and combo-box attachments do: a host change updates the
// picker without coming back to the host; a picker change reaches the host as
// one complete gesture. Destroy an attachment before its picker.

#include "ChoicePickerArrows.h"
#include "ChoicePickerRounded.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vantor
{

// The shared half: the juce::ParameterAttachment and the echo guard.
class ChoiceParameterBinding
{
  public:
    ChoiceParameterBinding(juce::AudioParameterChoice& parameter, ChoicePickerCore& picker);

    // Parameter → picker (message thread).
    void parameterChanged(float denormalisedValue);
    // Picker → parameter.
    void pickerChanged();

  private:
    ChoicePickerCore& picker;
    juce::AudioParameterChoice& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

class ChoicePickerArrowsParameterAttachment : private ChoicePickerArrows::Listener
{
  public:
    // The undo manager is accepted for symmetry with JUCE's attachments and not used.
    ChoicePickerArrowsParameterAttachment(juce::AudioParameterChoice& parameter, ChoicePickerArrows& picker,
                                          juce::UndoManager* undoManager = nullptr);
    ~ChoicePickerArrowsParameterAttachment() override;

  private:
    void choicePickerArrowsChanged(ChoicePickerArrows*) override { binding.pickerChanged(); }

    ChoicePickerArrows& picker;
    ChoiceParameterBinding binding;
};

class ChoicePickerRoundedParameterAttachment : private ChoicePickerRounded::Listener
{
  public:
    ChoicePickerRoundedParameterAttachment(juce::AudioParameterChoice& parameter, ChoicePickerRounded& picker,
                                           juce::UndoManager* undoManager = nullptr);
    ~ChoicePickerRoundedParameterAttachment() override;

  private:
    void choicePickerRoundedChanged(ChoicePickerRounded*) override { binding.pickerChanged(); }

    ChoicePickerRounded& picker;
    ChoiceParameterBinding binding;
};

} // namespace Vantor
