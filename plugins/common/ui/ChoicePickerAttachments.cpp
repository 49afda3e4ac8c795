/*
 * Keeps a choice parameter and a choice picker in step in both directions. A
 * ChoiceParameterBinding owns the ParameterAttachment. Parameter changes are rounded to an index
 * and set on the picker synchronously while ignoreCallbacks is held true, so the picker's
 * resulting notification is dropped. Picker changes go to the parameter as one complete gesture.
 * The two attachment classes only register themselves as picker listeners and forward to their
 * binding.
 */
#include "ChoicePickerAttachments.h"

namespace Vantor
{

ChoiceParameterBinding::ChoiceParameterBinding(juce::AudioParameterChoice& param, ChoicePickerCore& choicePicker)
    : picker(choicePicker), parameter(param), attachment(
                                                  param, [this](float value) { parameterChanged(value); }, nullptr)
{
    ignoreCallbacks = false;
    // Pushes the parameter's current value into the picker straight away. The owning attachment
    // has not registered as a listener yet, so this first update does not echo back.
    attachment.sendInitialUpdate();
}

void ChoiceParameterBinding::parameterChanged(float denormalisedValue)
{
    // The denormalised value of a choice parameter is the index, e.g. 2.0 becomes 2. Returning
    // when it already matches avoids a needless repaint and notification.
    const int index = juce::roundToInt(denormalisedValue);
    if (picker.getSelectedIndex() == index)
        return;
    // The picker's own notification must not travel back to the host.
    const juce::ScopedValueSetter<bool> guard(ignoreCallbacks, true);
    // The notification must be synchronous, so that the listener runs while the guard is still
    // set.
    picker.setSelectedId(index, juce::sendNotificationSync);
}

void ChoiceParameterBinding::pickerChanged()
{
    if (ignoreCallbacks)
        return;
    attachment.setValueAsCompleteGesture(static_cast<float>(picker.getSelectedIndex()));
}

ChoicePickerArrowsParameterAttachment::ChoicePickerArrowsParameterAttachment(juce::AudioParameterChoice& parameter,
                                                                             ChoicePickerArrows& choicePicker,
                                                                             juce::UndoManager*)
    : picker(choicePicker), binding(parameter, choicePicker)
{
    picker.addListener(this);
}

ChoicePickerArrowsParameterAttachment::~ChoicePickerArrowsParameterAttachment()
{
    // Unregisters so the picker never calls into a destroyed attachment.
    picker.removeListener(this);
}

ChoicePickerRoundedParameterAttachment::ChoicePickerRoundedParameterAttachment(juce::AudioParameterChoice& parameter,
                                                                               ChoicePickerRounded& choicePicker,
                                                                               juce::UndoManager*)
    : picker(choicePicker), binding(parameter, choicePicker)
{
    picker.addListener(this);
}

ChoicePickerRoundedParameterAttachment::~ChoicePickerRoundedParameterAttachment()
{
    picker.removeListener(this);
}

} // namespace Vantor
