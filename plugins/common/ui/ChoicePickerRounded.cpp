/*
 * Implements a pill-shaped picker worked by vertical drags and clicks. pressAt records the press
 * position and the current index; dragStartIndex >= 0 is what isHeld reports. dragTo maps the
 * vertical distance from the press through dragIndex to an absolute index. release opens the menu
 * only if no drag happened, then clears the held state. paint draws the outline in the "on" colour
 * while held and enabled, then the text or a note-duration glyph, skipping both when disabled.
 */
#include "ChoicePickerRounded.h"

#include "LookAndFeel.h"
#include "NoteDurations.h"

#include <cmath>
#include <utility>

namespace Vantor
{

int ChoicePickerRounded::dragIndex(int startIndex, float dy, float pixelsPerStep, int numItems)
{
    // nearbyint rounds exact halves to the even neighbour.
    const double steps = static_cast<double>(dy) / static_cast<double>(pixelsPerStep);
    // std::nearbyint uses the default rounding mode, ties to even. For example, start 2 with
    // pixelsPerStep 10: dy 25 gives 4.5, which rounds to 4; dy 35 gives 5.5, which rounds to 6.
    // Both are then clamped to 0 to numItems - 1.
    const double k = std::nearbyint(static_cast<double>(startIndex) + steps);
    return static_cast<int>(juce::jlimit(0.0, static_cast<double>(numItems - 1), k));
}

ChoicePickerRounded::ChoicePickerRounded(LookAndFeel& lnf, const juce::StringArray& choiceTexts)
    : ChoicePickerCore(choiceTexts), lookAndFeel(&lnf)
{
}

ChoicePickerRounded::~ChoicePickerRounded() = default;

void ChoicePickerRounded::paint(juce::Graphics& g)
{
    const auto r = getLocalBounds().reduced(1).toFloat();
    // The held colour shows only while enabled, though a disabled picker can never become held
    // through pressAt.
    const bool held = isHeld() && isEnabled();
    const auto colour =
        lookAndFeel->findColour(held ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    g.setColour(colour);
    g.drawRoundedRectangle(r, 0.5f * r.getHeight(), 1.5f);

    // A disabled picker shows only its outline.
    if (!isEnabled())
        return;
    const juce::String text = getSelectedText();
    if (showNoteDurations)
    {
        lookAndFeel->paintNoteDuration(g, r, text, isHeld());
        return;
    }
    g.setFont(lookAndFeel->mediumFont->withHeight(0.63f * r.getHeight()));
    g.drawFittedText(text, r.toNearestInt(), juce::Justification::centred, 1, 1.0f);
}

void ChoicePickerRounded::mouseDown(const juce::MouseEvent& e)
{
    pressAt(e.position);
}

void ChoicePickerRounded::mouseDrag(const juce::MouseEvent& e)
{
    dragTo(e.position);
}

void ChoicePickerRounded::mouseUp(const juce::MouseEvent&)
{
    release();
}

void ChoicePickerRounded::pressAt(juce::Point<float> position)
{
    if (!isEnabled())
        return;
    mouseDownPosition = position;
    // A press marks the picker held even before any movement.
    dragStartIndex = getSelectedIndex();
    repaint();
}

void ChoicePickerRounded::dragTo(juce::Point<float> position)
{
    if (!isEnabled() || choices.isEmpty())
        return;
    hasDragged = true;
    // Distance is measured from the press, not from the last drag event, so the result is absolute
    // and does not build up rounding errors.
    const int k = dragIndex(dragStartIndex, position.y - mouseDownPosition.y, pixelsPerStep, choices.size());
    // Only a real change of index notifies the listeners.
    if (k != getSelectedIndex())
        setSelectedId(k, juce::sendNotificationAsync);
}

void ChoicePickerRounded::release()
{
    if (!isEnabled())
        return;
    // A click without movement opens the menu; a drag that ended back on its start index does not.
    if (!hasDragged && !choices.isEmpty())
        openMenu();
    hasDragged = false;
    // -1 ends the held state.
    dragStartIndex = -1;
    repaint();
}

void ChoicePickerRounded::openMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(lookAndFeel);
    for (int i = 0; i < choices.size(); ++i)
    {
        if (showNoteDurations)
            menu.addCustomItem(
                i + 1,
                std::make_unique<NoteDurationMenuComponent>(
                    *lookAndFeel, choices[i], static_cast<int>(0.95f * static_cast<float>(getWidth())), getHeight()),
                nullptr, choices[i]);
        else
            menu.addItem(i + 1, choices[i], true, false);
    }
    showMenu(std::move(menu),
             juce::PopupMenu::Options().withTargetComponent(this).withInitiallySelectedItem(getSelectedIndex() + 1));
}

void ChoicePickerRounded::callListeners(const juce::Component::BailOutChecker& checker)
{
    listeners.callChecked(checker, [this](Listener& l) { l.choicePickerRoundedChanged(this); });
}

} // namespace Vantor
