#pragma once

// A one-line picker: left arrow, the selected item's text, right arrow. The
// arrows step through the items with wrap-around; a click on the text opens a
// menu of all items.

#include "ChoicePickerCore.h"

#include <atomic>

namespace Vantor
{

class LookAndFeel;

class ChoicePickerArrows : public ChoicePickerCore
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void choicePickerArrowsChanged(ChoicePickerArrows* picker) = 0;
    };

    enum Area
    {
        noArea = 0,
        leftArrow = 1,
        text = 2,
        rightArrow = 3,
    };

    struct Areas
    {
        juce::Rectangle<float> left, text, right;
    };

    // Hit areas for a picker of width w and height h: 10 %, 80 % and 10 % of
    // the width for ordinary sizes; the text keeps the middle 80 % of the height.
    static Areas computeAreas(float w, float h);

    // Item reached from `index` by one arrow step (-1 or +1), wrapping around.
    // With no items there is nowhere to go: -1.
    static int stepIndex(int index, int numItems, int step);

    ChoicePickerArrows(LookAndFeel& lookAndFeel, const juce::StringArray& choices);
    ~ChoicePickerArrows() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // The hit areas stored by the last paint (empty before the first one).
    Areas getHitAreas() const;
    int getPressedArea() const { return pressedArea; }

  protected:
    // The mouse rules, by position in component coordinates.
    void pressAt(juce::Point<float> position);
    void dragTo(juce::Point<float> position);
    void releaseAt(juce::Point<float> position);

    void callListeners(const juce::Component::BailOutChecker& checker) override;

  private:
    // Written by paint, read by the mouse handlers.
    struct AtomicRectangle
    {
        std::atomic<float> x{0.0f}, y{0.0f}, w{0.0f}, h{0.0f};
        void store(juce::Rectangle<float> r);
        juce::Rectangle<float> load() const;
    };

    void setPressedArea(int area);
    void openMenu();

    LookAndFeel& lookAndFeel;
    AtomicRectangle leftArrowArea;
    AtomicRectangle textArea;
    AtomicRectangle rightArrowArea;
    std::atomic<int> menuOffset{0};
    juce::ListenerList<Listener> listeners;
    int pressedArea = noArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerArrows)
};

} // namespace Vantor
