#pragma once

// Pickers with their mouse rules opened up and their menus recorded instead of
// shown, so tests can press, drag, release and answer menus without a display.

#include "common/ui/ChoicePickerArrows.h"
#include "common/ui/ChoicePickerRounded.h"
#include "common/ui/LookAndFeel.h"

#include <optional>

namespace uitest
{

struct RecordedMenu
{
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
};

template <typename Picker> class Testable : public Picker
{
  public:
    using Picker::dragTo;
    using Picker::Picker;
    using Picker::pressAt;

    // The menu the last click opened, if any.
    std::optional<RecordedMenu> lastMenu;
    int menusOpened = 0;

    // Answers the open menu as the user would (0 = dismissed).
    void answerMenu(int itemId)
    {
        lastMenu.reset();
        this->menuItemChosen(itemId);
    }

    // Items of the recorded menu as (ID, text).
    std::vector<std::pair<int, juce::String>> menuItems() const
    {
        std::vector<std::pair<int, juce::String>> items;
        if (lastMenu)
            for (juce::PopupMenu::MenuItemIterator it(lastMenu->menu); it.next();)
                items.emplace_back(it.getItem().itemID, it.getItem().text);
        return items;
    }

  protected:
    void showMenu(juce::PopupMenu menu, const juce::PopupMenu::Options& options) override
    {
        ++menusOpened;
        lastMenu = RecordedMenu{std::move(menu), options};
    }
};

class TestArrows : public Testable<Vantor::ChoicePickerArrows>
{
  public:
    using ChoicePickerArrows::releaseAt;
    using Testable::Testable;

    // Sets the size and paints once, which is what defines the hit areas.
    void layOut(int w, int h)
    {
        setSize(w, h);
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        paint(g);
    }

    void click(juce::Point<float> at)
    {
        pressAt(at);
        releaseAt(at);
    }
};

class TestRounded : public Testable<Vantor::ChoicePickerRounded>
{
  public:
    using ChoicePickerRounded::release;
    using Testable::Testable;
};

// Records listener calls of either picker.
struct PickerListener : Vantor::ChoicePickerArrows::Listener, Vantor::ChoicePickerRounded::Listener
{
    std::vector<int> indices;
    void choicePickerArrowsChanged(Vantor::ChoicePickerArrows* p) override { indices.push_back(p->getSelectedIndex()); }
    void choicePickerRoundedChanged(Vantor::ChoicePickerRounded* p) override
    {
        indices.push_back(p->getSelectedIndex());
    }
};

} // namespace uitest
