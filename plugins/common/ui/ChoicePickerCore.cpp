/*
 * Holds the selection for both pickers and delivers its change notifications. setSelectedId
 * records the index in lastSelectedIndex and selectedIndex, then schedules an async update, which
 * it flushes at once when asked for a synchronous notification. An outside write to selectedIndex
 * reaches valueChanged and is replayed as a selection. handleAsyncUpdate calls the subclass's
 * listeners with a bail-out checker, and menu results come back through a SafePointer.
 */
#include "ChoicePickerCore.h"

namespace Vantor
{

ChoicePickerCore::ChoicePickerCore(const juce::StringArray& choiceTexts) : choices(choiceTexts)
{
    selectedIndex = 0;
    selectedIndex.addListener(this);
}

ChoicePickerCore::~ChoicePickerCore()
{
    selectedIndex.removeListener(this);
    cancelPendingUpdate();
}

void ChoicePickerCore::setSelectedId(int index, juce::NotificationType notification)
{
    // lastSelectedIndex is recorded first so that, when valueChanged fires for this write, it
    // finds the two equal and returns instead of notifying a second time.
    lastSelectedIndex = index;
    selectedIndex = index;
    repaint();
    triggerAsyncUpdate();
    if (notification == juce::sendNotificationSync)
        handleUpdateNowIfNeeded();
}

void ChoicePickerCore::valueChanged(juce::Value&)
{
    const int index = getSelectedIndex();
    // lastSelectedIndex stays void until the first setSelectedId, so the first outside write
    // always goes through.
    if (!lastSelectedIndex.getValue().isVoid() && static_cast<int>(lastSelectedIndex.getValue()) == index)
        return;
    setSelectedId(index, juce::sendNotificationAsync);
}

void ChoicePickerCore::handleAsyncUpdate()
{
    // A listener may delete the picker; the checker tells whether it did, so repaint runs only on
    // a live component.
    juce::Component::BailOutChecker checker(this);
    callListeners(checker);
    if (!checker.shouldBailOut())
        repaint();
}

void ChoicePickerCore::showMenu(juce::PopupMenu menu, const juce::PopupMenu::Options& options)
{
    // The SafePointer turns null if the picker is deleted before the menu returns, which drops the
    // result.
    juce::Component::SafePointer<ChoicePickerCore> self(this);
    menu.showMenuAsync(options,
                       [self](int itemId)
                       {
                           if (self != nullptr)
                               self->menuItemChosen(itemId);
                       });
}

void ChoicePickerCore::menuItemChosen(int itemId)
{
    // Dismissing the menu gives 0, which leaves the selection unchanged.
    if (itemId > 0)
        setSelectedId(itemId - 1, juce::sendNotificationAsync);
}

} // namespace Vantor
