#pragma once

// A pill-shaped picker showing the selected item. Dragging up or down steps
// through the items; a click without movement opens a menu. It can show
// note-duration glyphs instead of text.

#include "ChoicePickerCore.h"

namespace Vantor
{

class LookAndFeel;

class ChoicePickerRounded : public ChoicePickerCore
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void choicePickerRoundedChanged(ChoicePickerRounded* picker) = 0;
    };

    // Index reached by dragging dy pixels (down = later items) from startIndex:
    // rounded to nearest with ties to even, clamped to the list. Needs items.
    static int dragIndex(int startIndex, float dy, float pixelsPerStep, int numItems);

    ChoicePickerRounded(LookAndFeel& lookAndFeel, const juce::StringArray& choices);
    ~ChoicePickerRounded() override;

    // Vertical drag distance per item step, in pixels.
    float pixelsPerStep = 1.0f;
    // Draw the items as note-duration glyphs and use glyph menu items.
    bool showNoteDurations = false;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    bool isHeld() const { return dragStartIndex >= 0; }

  protected:
    // The mouse rules, by position in component coordinates. They do nothing
    // while the picker or a parent is disabled.
    void pressAt(juce::Point<float> position);
    void dragTo(juce::Point<float> position);
    void release();

    void callListeners(const juce::Component::BailOutChecker& checker) override;

  private:
    void openMenu();

    LookAndFeel* lookAndFeel;
    juce::ListenerList<Listener> listeners;
    juce::Point<float> mouseDownPosition;
    int dragStartIndex = -1;
    bool hasDragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerRounded)
};

} // namespace Vantor
