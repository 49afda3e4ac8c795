// Arrow and rounded pickers: hit areas, press/drag/release rules, menus,
// drag stepping and listener notification.

#include "PickerTestSupport.h"

#include "JuceGuiEnvironment.h"

#include "common/ui/NoteDurations.h"

#include <gtest/gtest.h>

namespace
{
using uitest::PickerListener;
using uitest::TestArrows;
using uitest::TestRounded;

// Shared choice lists: three for the arrow picker and ten for the rounded picker, whose drag
// clamps to indices 0–9.
const juce::StringArray threeItems{"One", "Two", "Three"};
const juce::StringArray tenItems{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};

// The width is split 10 % / 80 % / 10 %: at 200 px the arrows are 20 each and the text is 160. The
// text is also inset 3 of 30 at top and bottom, leaving 24. At zero size all three areas are
// empty.
TEST(ChoicePickerArrows, AreasSplitTheWidthTenEightyTen)
{
    const auto areas = Vantor::ChoicePickerArrows::computeAreas(200.0f, 30.0f);
    EXPECT_EQ(areas.left, juce::Rectangle<float>(0.0f, 0.0f, 20.0f, 30.0f));
    EXPECT_EQ(areas.text, juce::Rectangle<float>(20.0f, 3.0f, 160.0f, 24.0f));
    EXPECT_EQ(areas.right, juce::Rectangle<float>(180.0f, 0.0f, 20.0f, 30.0f));
    const auto empty = Vantor::ChoicePickerArrows::computeAreas(0.0f, 0.0f);
    EXPECT_TRUE(empty.left.isEmpty() && empty.text.isEmpty() && empty.right.isEmpty());
}

TEST(ChoicePickerArrows, StepWrapsBothWays)
{
    struct Case
    {
        int index, n, step, expected;
    };
    // In these cases stepping wraps at both ends and a single choice stays at 0. An index already
    // past the end (5 of 3) wraps to 0 when stepped up, and with no choices the result is −1.
    for (const Case c : {Case{0, 3, -1, 2}, Case{2, 3, +1, 0}, Case{1, 3, -1, 0}, Case{1, 3, +1, 2}, Case{0, 1, -1, 0},
                         Case{0, 1, +1, 0}, Case{5, 3, +1, 0}, Case{0, 0, +1, -1}})
        EXPECT_EQ(Vantor::ChoicePickerArrows::stepIndex(c.index, c.n, c.step), c.expected)
            << c.index << " of " << c.n << " step " << c.step;
}

// layOut is used rather than setSize alone, because a picker that has only been given a size
// ignores clicks, as ClicksBeforeTheFirstPaintHitNothing shows.
class ArrowPicker : public testing::Test
{
  protected:
    void SetUp() override
    {
        picker.layOut(200, 30);
        picker.addListener(&listener);
    }
    void TearDown() override { picker.removeListener(&listener); }

    // Lets the picker's asynchronous notification arrive.
    void settle() { picker.handleUpdateNowIfNeeded(); }

    // lnf is declared before picker because the picker is constructed with it.
    Vantor::LookAndFeel lnf;
    TestArrows picker{lnf, threeItems};
    PickerListener listener;
    // The three points lie at mid-height in the middle of the left arrow (0–20), the text (20–180)
    // and the right arrow (180–200).
    const juce::Point<float> left{10.0f, 15.0f}, text{100.0f, 15.0f}, right{190.0f, 15.0f};
};

TEST_F(ArrowPicker, ClicksOnTheArrowsWrapAround)
{
    // From index 0, left wraps to 2 and right then wraps back to 0. Two more rights reach 2 before
    // a single settle, so each click is applied as it happens, and one more right wraps to 0.
    picker.click(left);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 2);
    picker.click(right);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 0);
    picker.click(right);
    picker.click(right);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 2);
    picker.click(right);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 0);
    EXPECT_EQ(listener.indices.back(), 0);
    // Arrow clicks never open the menu.
    EXPECT_EQ(picker.menusOpened, 0);
}

TEST_F(ArrowPicker, ReleasingOverTheOtherArrowChangesNothing)
{
    // The press marks the left arrow. Releasing over the other arrow cancels it: there is no step
    // and no notification, and the pressed area is cleared.
    picker.pressAt(left);
    EXPECT_EQ(picker.getPressedArea(), Vantor::ChoicePickerArrows::leftArrow);
    picker.dragTo(right);
    picker.releaseAt(right);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 0);
    EXPECT_TRUE(listener.indices.empty());
    EXPECT_EQ(picker.getPressedArea(), Vantor::ChoicePickerArrows::noArea);
    EXPECT_EQ(picker.menusOpened, 0);
}

TEST_F(ArrowPicker, PressOnAnArrowThenDragOntoTheTextOpensTheMenu)
{
    picker.pressAt(left);
    picker.dragTo(text);
    // Dragging off an arrow onto the text clears the pressed area. Releasing over the text then
    // opens the menu without changing the selection.
    EXPECT_EQ(picker.getPressedArea(), Vantor::ChoicePickerArrows::noArea);
    picker.releaseAt(text);
    EXPECT_EQ(picker.menusOpened, 1);
    EXPECT_EQ(picker.getSelectedIndex(), 0);
}

TEST_F(ArrowPicker, MenuListsEveryChoiceWithTheCurrentOneSelected)
{
    // setSelectedId here takes an index: selecting 1 makes the menu mark item ID 2. The
    // synchronous notification it sends is cleared so that only later selections are counted.
    picker.setSelectedId(1, juce::sendNotificationSync);
    listener.indices.clear();
    picker.click(text);
    ASSERT_TRUE(picker.lastMenu.has_value());
    const std::vector<std::pair<int, juce::String>> expected{{1, "One"}, {2, "Two"}, {3, "Three"}};
    // Item IDs are the index + 1, each labelled with its choice.
    EXPECT_EQ(picker.menuItems(), expected);
    EXPECT_EQ(picker.lastMenu->options.getInitiallySelectedItemId(), 2);
    EXPECT_EQ(picker.lastMenu->options.getTargetComponent(), &picker);
    // The menu starts where the text starts and reaches the picker's right edge.
    const auto target = picker.lastMenu->options.getTargetScreenArea();
    const auto screen = picker.getScreenBounds();
    // The target's left edge lies from the text start (20 px in) to before 100 px, and the target
    // covers the picker's top and its full 30 px height.
    EXPECT_GE(target.getX(), screen.getX() + 20);
    EXPECT_LT(target.getX(), screen.getX() + 100);
    EXPECT_EQ(target.getRight(), screen.getRight());
    EXPECT_EQ(target.getY(), screen.getY());
    EXPECT_EQ(target.getHeight(), 30);

    // An answer of 0 is a dismissal, so the selection and the listener stay untouched. Answering 3
    // afterwards selects index 2 and notifies once.
    picker.answerMenu(0); // dismissed
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 1);
    EXPECT_TRUE(listener.indices.empty());

    picker.click(text);
    picker.answerMenu(3);
    settle();
    EXPECT_EQ(picker.getSelectedIndex(), 2);
    EXPECT_EQ(listener.indices, std::vector<int>{2});
}

TEST_F(ArrowPicker, PressedArrowIsDrawnInTheOnColour)
{
    const juce::Colour normal(0xff0000ff), pressed(0xffff0000);
    lnf.setColour(juce::TextButton::buttonColourId, normal);
    lnf.setColour(juce::TextButton::buttonOnColourId, pressed);
    // arrowInk paints the picker into a new transparent 200 × 30 image and counts opaque pixels
    // whose red and blue match the colour; green is not compared.
    const auto arrowInk = [this](juce::Rectangle<int> area, juce::Colour colour)
    {
        juce::Image image(juce::Image::ARGB, 200, 30, true);
        {
            // The Graphics is scoped so that it is gone before any pixel is read.
            juce::Graphics g(image);
            picker.paint(g);
        }
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                n += c.getAlpha() > 200 && c.getRed() == colour.getRed() && c.getBlue() == colour.getBlue();
            }
        return n;
    };
    // These are the arrow areas that computeAreas gives at 200 × 30.
    const juce::Rectangle<int> leftArea(0, 0, 20, 30), rightArea(180, 0, 20, 30);
    EXPECT_GT(arrowInk(leftArea, normal), 5);
    EXPECT_GT(arrowInk(rightArea, normal), 5);
    picker.pressAt(left);
    // While pressed, the left arrow is drawn only in the on colour and the right arrow keeps the
    // normal one. Releasing removes the on colour.
    EXPECT_GT(arrowInk(leftArea, pressed), 5);
    EXPECT_EQ(arrowInk(leftArea, normal), 0);
    EXPECT_GT(arrowInk(rightArea, normal), 5);
    picker.releaseAt(left);
    EXPECT_EQ(arrowInk(leftArea, pressed), 0);
}

TEST_F(ArrowPicker, ClicksBeforeTheFirstPaintHitNothing)
{
    // This picker is only sized, not laid out, so neither an arrow click nor a text click does
    // anything.
    TestArrows fresh(lnf, threeItems);
    fresh.setSize(200, 30);
    fresh.click(left);
    fresh.click(text);
    fresh.handleUpdateNowIfNeeded();
    EXPECT_EQ(fresh.getSelectedIndex(), 0);
    EXPECT_EQ(fresh.menusOpened, 0);
}

TEST_F(ArrowPicker, WithoutChoicesNothingHappens)
{
    // With an empty list, clicks in all three areas change nothing and open no menu, and the index
    // stays 0.
    TestArrows empty(lnf, {});
    empty.layOut(200, 30);
    for (const auto at : {left, text, right})
        empty.click(at);
    empty.handleUpdateNowIfNeeded();
    EXPECT_EQ(empty.getSelectedIndex(), 0);
    EXPECT_EQ(empty.menusOpened, 0);
}

TEST_F(ArrowPicker, WritingTheValueFromOutsideActsAsASelection)
{
    // Writing the Value acts as a selection, but its notification arrives through the message
    // loop, so messages are pumped.
    picker.getSelectedIndexValue() = 2;
    uitest::pumpMessages(30);
    EXPECT_EQ(listener.indices, std::vector<int>{2});
}

TEST_F(ArrowPicker, AListenerMayDeleteThePicker)
{
    // Whichever listener is called first deletes the picker; the other must
    // then not be called on a dead picker.
    std::unique_ptr<TestArrows> owned = std::make_unique<TestArrows>(lnf, threeItems);
    // Each Deleter counts its call and then deletes the picker through the shared owner.
    struct Deleter : Vantor::ChoicePickerArrows::Listener
    {
        std::unique_ptr<TestArrows>& owner;
        int& calls;
        Deleter(std::unique_ptr<TestArrows>& o, int& c) : owner(o), calls(c) {}
        void choicePickerArrowsChanged(Vantor::ChoicePickerArrows*) override
        {
            ++calls;
            owner.reset();
        }
    };
    int calls = 0;
    Deleter first(owned, calls), second(owned, calls);
    owned->addListener(&first);
    owned->addListener(&second);
    // The synchronous notification calls the first listener, which deletes the picker. calls == 1
    // shows the second listener was skipped, and the owner is null.
    owned->setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(ChoicePickerRounded, DragStepRoundsHalvesToEvenAndClamps)
{
    struct Case
    {
        int start;
        float dy;
        int expected;
    };
    const Case cases[] = {
        {3, 12.0f, 4},                                    // 4.5 → 4
        {3, 13.0f, 5},    {3, 4.0f, 4},                   // 3.5 → 4
        {3, 0.0f, 3},     {3, -12.0f, 2},                 // 1.5 → 2
        {3, -1000.0f, 0}, {3, 1000.0f, 9}, {0, -4.0f, 0}, // −0.5 → −0 → 0
    };
    // dragIndex(start, dy, 8, 10) is start + dy / 8 rounded half to even and clamped to 0–9. For
    // example, 13 px is 1.625 steps, so 3 becomes 4.625 and rounds to 5, while −1000 px clamps to
    // 0.
    for (const auto& c : cases)
        EXPECT_EQ(Vantor::ChoicePickerRounded::dragIndex(c.start, c.dy, 8.0f, 10), c.expected)
            << c.start << " + " << c.dy << " px";
}

class RoundedPicker : public testing::Test
{
  protected:
    // The picker is 45 × 27 with 8 px per step and starts at index 3. That selection is made
    // before the listener is added, so it is not recorded.
    void SetUp() override
    {
        picker.setSize(45, 27);
        picker.pixelsPerStep = 8.0f;
        picker.setSelectedId(3, juce::sendNotificationSync);
        picker.addListener(&listener);
    }
    void TearDown() override { picker.removeListener(&listener); }

    Vantor::LookAndFeel lnf;
    TestRounded picker{lnf, tenItems};
    PickerListener listener;
    const juce::Point<float> down{20.0f, 10.0f};
};

TEST_F(RoundedPicker, DraggingStepsThroughTheItemsAndNeverOpensTheMenu)
{
    picker.pressAt(down);
    EXPECT_TRUE(picker.isHeld());
    // dy is measured from the press point, not from the previous drag, so going back to dy 0
    // returns to index 3. Each step matches the dragIndex cases.
    const std::pair<float, int> path[] = {{12.0f, 4}, {13.0f, 5}, {0.0f, 3}, {-1000.0f, 0}, {1000.0f, 9}};
    for (const auto& [dy, expected] : path)
    {
        picker.dragTo(down.translated(0.0f, dy));
        EXPECT_EQ(picker.getSelectedIndex(), expected) << dy;
    }
    picker.release();
    picker.handleUpdateNowIfNeeded();
    EXPECT_FALSE(picker.isHeld());
    EXPECT_EQ(picker.menusOpened, 0);
    // A drag never opens the menu, and the last notification is the final index 9.
    EXPECT_EQ(listener.indices.back(), 9);
}

TEST_F(RoundedPicker, AClickWithoutMovementOpensTheMenuAtTheCurrentItem)
{
    // Pressing and releasing without movement opens the menu. Its initially selected ID 4 is index
    // 3 + 1, and answering 8 selects index 7.
    picker.pressAt(down);
    picker.release();
    EXPECT_EQ(picker.menusOpened, 1);
    ASSERT_TRUE(picker.lastMenu.has_value());
    EXPECT_EQ(picker.menuItems().size(), 10u);
    EXPECT_EQ(picker.lastMenu->options.getInitiallySelectedItemId(), 4);
    EXPECT_EQ(picker.lastMenu->options.getTargetComponent(), &picker);
    picker.answerMenu(8);
    picker.handleUpdateNowIfNeeded();
    EXPECT_EQ(picker.getSelectedIndex(), 7);
    EXPECT_EQ(listener.indices, std::vector<int>{7});
}

TEST_F(RoundedPicker, NoteDurationMenusUseGlyphItems)
{
    TestRounded durations(lnf, {"1/4", "1/8d"});
    // showNoteDurations makes every menu entry a NoteDurationMenuComponent. Both entries report
    // the picker's height of 20 and a width of 0.95 × 40.
    durations.showNoteDurations = true;
    durations.setSize(40, 20);
    durations.pressAt(down);
    durations.release();
    ASSERT_TRUE(durations.lastMenu.has_value());
    int custom = 0;
    for (juce::PopupMenu::MenuItemIterator it(durations.lastMenu->menu); it.next();)
    {
        auto* item = dynamic_cast<Vantor::NoteDurationMenuComponent*>(it.getItem().customComponent.get());
        ASSERT_NE(item, nullptr);
        int w = 0, h = 0;
        item->getIdealSize(w, h);
        EXPECT_EQ(w, 38); // 0.95 × 40
        EXPECT_EQ(h, 20);
        ++custom;
    }
    EXPECT_EQ(custom, 2);
}

TEST_F(RoundedPicker, DisabledPickerIgnoresTheMouseAndShowsOnlyItsOutline)
{
    juce::Component parent;
    parent.addAndMakeVisible(picker);
    // The picker is disabled through its parent, which is enough because JUCE's isEnabled also
    // checks parents. Pressing, dragging 40 px and releasing leave index 3 and open no menu.
    parent.setEnabled(false);
    picker.pressAt(down);
    picker.dragTo(down.translated(0.0f, 40.0f));
    picker.release();
    EXPECT_EQ(picker.getSelectedIndex(), 3);
    EXPECT_EQ(picker.menusOpened, 0);

    const auto paintPicker = [this]
    {
        juce::Image image(juce::Image::ARGB, 45, 27, true);
        juce::Graphics g(image);
        picker.paint(g);
        return image;
    };
    // Only the outline: the middle row stays clear except for the pill's sides.
    const auto disabled = paintPicker();
    int inkInside = 0;
    // Row 13 is the middle of the 27-pixel height, and x 8–36 keeps clear of the pill's sides.
    // When disabled, that row has no ink at all; when enabled, the block y 5–21 has some.
    for (int x = 8; x < 37; ++x)
        inkInside += disabled.getPixelAt(x, 13).getAlpha() > 0;
    EXPECT_EQ(inkInside, 0);

    parent.setEnabled(true);
    const auto enabled = paintPicker();
    inkInside = 0;
    for (int y = 5; y < 22; ++y)
        for (int x = 8; x < 37; ++x)
            inkInside += enabled.getPixelAt(x, y).getAlpha() > 0;
    EXPECT_GT(inkInside, 0);
    // The picker is removed so the local parent no longer holds it when the parent goes out of
    // scope.
    parent.removeChildComponent(&picker);
}

TEST_F(RoundedPicker, HeldPickerDrawsInTheOnColour)
{
    // The off and on text colours are set to blue and red; the pixel at (22, 1) lies on the pill's
    // top edge.
    lnf.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0000ff));
    lnf.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffff0000));
    const auto outlineColour = [this]
    {
        juce::Image image(juce::Image::ARGB, 45, 27, true);
        juce::Graphics g(image);
        picker.paint(g);
        // Middle of the top edge of the pill.
        return image.getPixelAt(22, 1);
    };
    EXPECT_GT(outlineColour().getBlue(), 100);
    picker.pressAt(down);
    // Pressing holds the picker, and the outline turns from blue to red.
    EXPECT_GT(outlineColour().getRed(), 100);
    EXPECT_LT(outlineColour().getBlue(), 50);
    picker.dragTo(down.translated(0.0f, 8.0f));
    // The drag and release end the press begun above.
    picker.release();
}

} // namespace
