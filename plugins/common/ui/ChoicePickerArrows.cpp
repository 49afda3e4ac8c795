/*
 * Draws a one-line picker and turns mouse clicks into selection changes. paint works out the
 * left-arrow, text and right-arrow areas from the current size and stores them in atomics. It then
 * draws the selected text centred and one chevron in each arrow area. The mouse handlers pass the
 * position to pressAt, dragTo and releaseAt, which hit-test against the areas stored by the last
 * paint, so nothing is hit before the first paint. A release on the arrow that was pressed steps
 * the selection with wrap-around. A release on the text opens a menu lined up with the text's left
 * edge. Listeners hear of changes through callListeners, which the core's async update calls.
 */
#include "ChoicePickerArrows.h"

#include "LookAndFeel.h"

#include <algorithm>
#include <utility>

namespace Vantor
{

void ChoicePickerArrows::AtomicRectangle::store(juce::Rectangle<float> r)
{
    x = r.getX();
    y = r.getY();
    w = r.getWidth();
    h = r.getHeight();
}

juce::Rectangle<float> ChoicePickerArrows::AtomicRectangle::load() const
{
    return {x.load(), y.load(), w.load(), h.load()};
}

ChoicePickerArrows::Areas ChoicePickerArrows::computeAreas(float w, float h)
{
    Areas areas;
    // For w = 200 this gives m = 20; the min only matters when w is negative.
    const float m = std::min(0.1f * w, w);
    areas.left = {0.0f, 0.0f, m, h};
    // Continuing w = 200: c = 160, so the right area starts at 180 and is 20 wide, and the three
    // areas cover the whole width.
    const float c = std::min(0.8f * w, w - m);
    areas.text = {m, 0.1f * h, std::max(0.0f, c), std::max(0.0f, 0.8f * h)};
    areas.right = {m + c, 0.0f, (w - m) - c, h};
    return areas;
}

int ChoicePickerArrows::stepIndex(int index, int numItems, int step)
{
    if (numItems <= 0)
        return -1;
    // C++'s % keeps the sign of the dividend, so the extra numItems and second % bring negatives
    // back into range. For example, index 0, five items, step -1: (-1) % 5 = -1, then 5 - 1 = 4,
    // and 4 % 5 = 4, the last item.
    return (numItems + (index + step) % numItems) % numItems;
}

ChoicePickerArrows::ChoicePickerArrows(LookAndFeel& lnf, const juce::StringArray& choiceTexts)
    : ChoicePickerCore(choiceTexts), lookAndFeel(lnf)
{
}

ChoicePickerArrows::~ChoicePickerArrows() = default;

ChoicePickerArrows::Areas ChoicePickerArrows::getHitAreas() const
{
    return {leftArrowArea.load(), textArea.load(), rightArrowArea.load()};
}

void ChoicePickerArrows::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const Areas areas = computeAreas(w, h);
    // The mouse handlers have no size of their own, so they hit-test against exactly the
    // rectangles drawn here.
    leftArrowArea.store(areas.left);
    textArea.store(areas.text);
    rightArrowArea.store(areas.right);

    const juce::String text = getSelectedText();
    g.setColour(lookAndFeel.findColour(juce::TextButton::textColourOffId));
    g.setFont(lookAndFeel.mediumFont->withHeight(std::max(0.0f, 0.8f * h)));
    g.drawText(text, areas.text, juce::Justification::centred, true);
    const float textWidth = areas.text.getWidth();
    // Half the free space beside the centred text, truncated to whole pixels. For example, a
    // 160-wide text area and a 100-wide string give 30; openMenu adds this to line the menu up
    // with the text.
    menuOffset = static_cast<int>(textWidth - g.getCurrentFont().getStringWidthFloat(text)) / 2;

    juce::Path chevron;
    // A unit chevron pointing right, from (0,0) through (1,0.5) to (0,1); the transforms below
    // scale and place it.
    chevron.startNewSubPath(0.0f, 0.0f);
    chevron.lineTo(1.0f, 0.5f);
    chevron.lineTo(0.0f, 1.0f);
    const float m = areas.left.getWidth();
    const juce::PathStrokeType stroke(0.125f * m, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);

    const auto arrowColour = [this](int area)
    {
        // The pressed arrow takes the button's "on" colour and the other arrow the plain button
        // colour.
        return lookAndFeel.findColour(pressedArea == area ? juce::TextButton::buttonOnColourId
                                                          : juce::TextButton::buttonColourId);
    };
    g.setColour(arrowColour(leftArrow));
    // x' = 0.7m - 0.4m·x mirrors the chevron so it points left, spanning 0.3m to 0.7m across and
    // 0.25h to 0.75h down.
    g.strokePath(chevron, stroke, juce::AffineTransform(-0.4f * m, 0.0f, 0.7f * m, 0.0f, 0.5f * h, 0.25f * h));

    const float r = areas.right.getWidth();
    g.setColour(arrowColour(rightArrow));
    // Unmirrored, so it points right, from 30 % to 70 % of the right area's width.
    g.strokePath(chevron, stroke,
                 juce::AffineTransform(std::max(0.0f, 0.4f * r), 0.0f, areas.right.getX() + 0.3f * r, 0.0f, 0.5f * h,
                                       0.25f * h));
}

void ChoicePickerArrows::mouseDown(const juce::MouseEvent& e)
{
    pressAt(e.position);
}

void ChoicePickerArrows::mouseDrag(const juce::MouseEvent& e)
{
    dragTo(e.position);
}

void ChoicePickerArrows::mouseUp(const juce::MouseEvent& e)
{
    releaseAt(e.position);
}

void ChoicePickerArrows::setPressedArea(int area)
{
    if (pressedArea == area)
        return;
    pressedArea = area;
    repaint();
}

void ChoicePickerArrows::pressAt(juce::Point<float> p)
{
    const Areas areas = getHitAreas();
    // The areas do not overlap at ordinary sizes, so the order of tests only decides the outcome
    // at shared edges.
    if (areas.left.contains(p))
        setPressedArea(leftArrow);
    else if (areas.right.contains(p))
        setPressedArea(rightArrow);
    else if (areas.text.contains(p))
        setPressedArea(text);
    else
        setPressedArea(noArea);
}

void ChoicePickerArrows::dragTo(juce::Point<float> p)
{
    // A press never moves from one arrow to the other: leaving the arrows drops it.
    const Areas areas = getHitAreas();
    if (!areas.left.contains(p) && !areas.right.contains(p))
        setPressedArea(noArea);
}

void ChoicePickerArrows::releaseAt(juce::Point<float> p)
{
    const Areas areas = getHitAreas();
    const int n = choices.size();
    // A step needs both press and release on the same arrow. The n > 0 test keeps the -1 that
    // stepIndex returns for an empty list from being stored.
    if (areas.left.contains(p))
    {
        if (pressedArea == leftArrow && n > 0)
            setSelectedId(stepIndex(getSelectedIndex(), n, -1), juce::sendNotificationAsync);
    }
    else if (areas.right.contains(p))
    {
        if (pressedArea == rightArrow && n > 0)
            setSelectedId(stepIndex(getSelectedIndex(), n, +1), juce::sendNotificationAsync);
    }
    else if (areas.text.contains(p) && n > 0)
    {
        // The text area opens the menu whatever area the press began in.
        openMenu();
    }
    // Every release clears the press, including one outside all areas, and repaints the arrows in
    // their plain colour.
    setPressedArea(noArea);
}

void ChoicePickerArrows::openMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem(i + 1, choices[i], true, false);

    const auto screen = getScreenBounds();
    // The target's left edge sits at the drawn text's start: the screen x plus the text area's x
    // plus menuOffset.
    const int left = screen.getX() + static_cast<int>(textArea.load().getX()) + menuOffset.load();
    const auto target =
        juce::Rectangle<int>::leftTopRightBottom(left, screen.getY(), screen.getRight(), screen.getBottom());
    showMenu(
        std::move(menu),
        juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(target).withInitiallySelectedItem(
            getSelectedIndex() + 1));
}

void ChoicePickerArrows::callListeners(const juce::Component::BailOutChecker& checker)
{
    listeners.callChecked(checker, [this](Listener& l) { l.choicePickerArrowsChanged(this); });
}

} // namespace Vantor
