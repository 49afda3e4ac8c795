#pragma once

// What both choice pickers share: a list of item texts, the selected index as a
// juce::Value (writing it from outside acts like a selection), and listener
// notification through an AsyncUpdater, delivered at once on request.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Vantor
{

class ChoicePickerCore : public juce::Component, public juce::Value::Listener, public juce::AsyncUpdater
{
  public:
    explicit ChoicePickerCore(const juce::StringArray& choices);
    ~ChoicePickerCore() override;

    // In spite of its name it takes an index, stored without a range test.
    // sendNotificationSync delivers the listener call before returning.
    void setSelectedId(int index, juce::NotificationType notification);

    int getSelectedIndex() const { return static_cast<int>(selectedIndex.getValue()); }
    juce::Value& getSelectedIndexValue() { return selectedIndex; }
    const juce::StringArray& getChoices() const { return choices; }

    // The selected item's text; empty when the index lies outside the list.
    juce::String getSelectedText() const { return choices[getSelectedIndex()]; }

    void valueChanged(juce::Value& value) override;
    void handleAsyncUpdate() override;

  protected:
    // Calls the picker's listeners; they may delete the picker.
    virtual void callListeners(const juce::Component::BailOutChecker& checker) = 0;

    // Shows a pop-up menu without blocking; onResult receives the chosen item
    // ID (0 when dismissed) unless the picker is gone by then.
    virtual void showMenu(juce::PopupMenu menu, const juce::PopupMenu::Options& options);

    // A chosen menu item (ID = index + 1) selects its index; 0 changes nothing.
    void menuItemChosen(int itemId);

    const juce::StringArray choices;
    juce::Value selectedIndex;
    juce::Value lastSelectedIndex;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerCore)
};

} // namespace Vantor
