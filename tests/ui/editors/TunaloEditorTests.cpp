// The pitch plug-in's editor with a real processor: layout, palette, bindings
// and the timer that follows the key.

#include "EditorTestSupport.h"

#include "common/ui/ChoicePickerArrows.h"
#include "common/ui/ChoicePickerRounded.h"
#include "common/ui/CustomKnob.h"
#include "common/ui/EditorFrame.h"
#include "common/ui/LookAndFeel.h"
#include "tunalo/PluginEditor.h"
#include "tunalo/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Vantor::LookAndFeel;
using Vantor::Tunalo::PluginEditor;
using Vantor::Tunalo::PluginProcessor;

// Each test gets a fresh processor, with the editor built in SetUp and destroyed in TearDown
// before the processor goes.
class TunaloEditor : public testing::Test
{
  protected:
    void SetUp() override { editor = std::make_unique<PluginEditor>(processor); }
    void TearDown() override { editor.reset(); }

    Vantor::ChoicePickerArrows& presetPicker()
    {
        return *uitest::childrenOfType<Vantor::ChoicePickerArrows>(*editor).at(0);
    }
    Vantor::CustomKnob& knob() { return *uitest::childrenOfType<Vantor::CustomKnob>(*editor).at(0); }
    // The two rounded pickers are told apart only by child order. The first one found is the scale
    // picker and the second is the quality picker, so changing the order in which the editor adds
    // them swaps these accessors.
    Vantor::ChoicePickerRounded& scalePicker()
    {
        return *uitest::childrenOfType<Vantor::ChoicePickerRounded>(*editor).at(0);
    }
    Vantor::ChoicePickerRounded& qualityPicker()
    {
        return *uitest::childrenOfType<Vantor::ChoicePickerRounded>(*editor).at(1);
    }
    juce::DrawableButton& logo() { return *uitest::childrenOfType<juce::DrawableButton>(*editor).at(0); }

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
};

TEST_F(TunaloEditor, DefaultLayoutPlacesEveryControl)
{
    EXPECT_EQ(editor->getWidth(), 459);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_EQ(presetPicker().getBounds(), juce::Rectangle<int>(124, 51, 211, 31));
    EXPECT_EQ(knob().getBounds(), juce::Rectangle<int>(0, 110, 459, 275));
    EXPECT_EQ(scalePicker().getBounds(), juce::Rectangle<int>(170, 391, 45, 27));
    EXPECT_EQ(qualityPicker().getBounds(), juce::Rectangle<int>(244, 391, 45, 27));
    // The logo's drawing is 76 × 16 units, a ratio of 4.75.
    EXPECT_EQ(logo().getBounds(), juce::Rectangle<int>(157, 442, 145, 30));
    EXPECT_EQ(logo().getName(), "Logo");
}

TEST_F(TunaloEditor, LayoutShrinksRowByRowWhenTheHeightRunsOut)
{
    // Rows take their share of the height; at any size they stay in order,
    // inside the editor and centred.
    for (const auto& [w, h] : {std::pair{459.0f, 510.0f}, std::pair{918.0f, 1020.0f}, std::pair{300.0f, 200.0f}})
    {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        // computeLayout is static and is called without any editor; 4.75 is the logo's
        // width-to-height ratio.
        const auto layout = PluginEditor::computeLayout(w, h, 4.75f);
        // For integers, LT(a, b + 1) means a ≤ b, so the preset picker may not overlap the knob at
        // all, while the LE checks below allow one pixel of overlap.
        EXPECT_LT(layout.presetPicker.getBottom(), layout.amountKnob.getY() + 1);
        EXPECT_LE(layout.amountKnob.getBottom(), layout.scalePicker.getY() + 1);
        EXPECT_LE(layout.scalePicker.getBottom(), layout.logoButton.getY() + 1);
        EXPECT_LE(layout.logoButton.getBottom(), static_cast<int>(h));
        // Centres placed symmetrically about the middle sum to the width. At the default size this
        // is 192.5 + 266.5 = 459.
        EXPECT_NEAR(layout.scalePicker.getCentreX() + layout.qualityPicker.getCentreX(), w, 1.0f);
        EXPECT_NEAR(layout.logoButton.getCentreX(), w / 2, 1.0f);
    }
    // Twice the size doubles every bound (within rounding).
    const auto big = PluginEditor::computeLayout(918.0f, 1020.0f, 4.75f);
    // At 918 × 1020 the knob must be 550 ± 1 high and the scale picker must start at 340 ± 2.
    EXPECT_NEAR(big.amountKnob.getHeight(), 2 * 275, 1);
    EXPECT_NEAR(big.scalePicker.getX(), 2 * 170, 2);
}

TEST_F(TunaloEditor, TitleIsAKernedLightFontNearTheBottom)
{
    // A local LookAndFeel is enough, because titleFor is called without any editor.
    LookAndFeel lnf;
    const auto title = Vantor::EditorFrame::titleFor(lnf, 459.0f, 510.0f);
    // 17.34 equals 0.034 × 510, and the box top of 474.3 below equals 0.93 × 510.
    EXPECT_NEAR(title.font.getHeight(), 17.34f, 1e-3f);
    EXPECT_NEAR(title.box.getY(), 474.3f, 1e-3f);
    // The box is 0.022 × 510 = 11.22 high, which is shorter than the 17.34 font.
    EXPECT_NEAR(title.box.getHeight(), 0.022f * 510.0f, 1e-3f);
    EXPECT_NEAR(title.font.getExtraKerningFactor(), 0.27f, 1e-6f);
    EXPECT_GT(title.box.getX(), 0.0f); // the box is shifted by the extra kerning of one "M"
    // The box ends exactly at the editor's right edge, so the kerning shift moves only its left
    // edge.
    EXPECT_NEAR(title.box.getRight(), 459.0f, 1e-3f);
}

TEST_F(TunaloEditor, RendersItsPaletteShadeTitleAndBorder)
{
    // One snapshot of the whole editor serves every pixel check below.
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    const juce::Colour background(0xff38656b), border(0xff8c8c8c), title(0xffdddddd);
    // Top right lies outside the shade: flat background.
    EXPECT_LE(uitest::colourDistance(image.getPixelAt(455, 4), background), 3);
    // One-pixel border on every edge.
    for (const auto p :
         {juce::Point<int>(0, 250), juce::Point<int>(458, 250), juce::Point<int>(200, 0), juce::Point<int>(200, 509)})
        EXPECT_LE(uitest::colourDistance(image.getPixelAt(p.x, p.y), border), 3) << p.toString();
    // The shade darkens the lower left.
    EXPECT_LT(image.getPixelAt(5, 500).getBrightness(), image.getPixelAt(455, 4).getBrightness() - 0.1f);
    // Title text in the title colour, in the bottom band.
    EXPECT_GT(uitest::countPixelsNear(image, {150, 474, 160, 14}, title, 30), 10);
    // The knob's value in the middle of the knob.
    EXPECT_GT(uitest::countPixelsNear(image, {180, 200, 100, 90}, title, 30), 10);
}

// The knob follows Amount both ways. Automation arrives through the message loop, hence the wait,
// while a synchronous setValue writes the parameter before it returns.
TEST_F(TunaloEditor, KnobIsTheStyle3PuckKnobBoundToAmount)
{
    EXPECT_EQ(knob().knobStyle, 3);
    EXPECT_TRUE(knob().lightFromRight);
    EXPECT_EQ(knob().getSliderStyle(), juce::Slider::Rotary);
    uitest::automate(processor, "Amount", 42.0f);
    EXPECT_TRUE(uitest::pumpUntil([&] { return knob().getValue() == 42.0; }));
    knob().setValue(17.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor.getParameterState().getRawParameterValue("Amount")->load(), 17.0f, 1e-4f);
}

TEST_F(TunaloEditor, PickersFollowTheirParametersBothWays)
{
    // A const reference is enough, because the test only reads raw values after writing through
    // the pickers.
    const auto& state = processor.getParameterState();
    uitest::automate(processor, "Preset", 2.0f);
    uitest::automate(processor, "Scale", 5.0f);
    uitest::automate(processor, "Quality", 3.0f);
    // One wait covers all three pickers, each of which is updated through the message loop.
    EXPECT_TRUE(uitest::pumpUntil(
        [&]
        {
            return presetPicker().getSelectedIndex() == 2 && scalePicker().getSelectedIndex() == 5 &&
                   qualityPicker().getSelectedIndex() == 3;
        }));

    // A selection in the editor reaches the parameter.
    scalePicker().getSelectedIndexValue() = 7;
    // The exact comparison with 7.0f works because the raw value of a choice parameter is its
    // index as a float.
    EXPECT_TRUE(uitest::pumpUntil([&] { return state.getRawParameterValue("Scale")->load() == 7.0f; }));
    presetPicker().getSelectedIndexValue() = 0;
    EXPECT_TRUE(uitest::pumpUntil([&] { return state.getRawParameterValue("Preset")->load() == 0.0f; }));
}

TEST_F(TunaloEditor, ScaleTypePickerIsEnabledOnlyForAKey)
{
    // The quality picker's enabled state follows the editor's timer, so each wait allows four of
    // its intervals.
    const int periods = 4 * PluginEditor::timerIntervalMs;
    // Scale 0 disables the quality picker and Scale 4 enables it.
    uitest::automate(processor, "Scale", 0.0f);
    EXPECT_TRUE(uitest::pumpUntil([&] { return !qualityPicker().isEnabled(); }, periods));
    uitest::automate(processor, "Scale", 4.0f);
    EXPECT_TRUE(uitest::pumpUntil([&] { return qualityPicker().isEnabled(); }, periods));
    // A selection in the editor has the same effect as automation.
    scalePicker().getSelectedIndexValue() = 0;
    EXPECT_TRUE(uitest::pumpUntil([&] { return !qualityPicker().isEnabled(); }, periods));
    // Only the quality picker is switched; the scale picker stays enabled either way.
    EXPECT_TRUE(scalePicker().isEnabled());
}

TEST_F(TunaloEditor, ReopenedEditorShowsTheSameValues)
{
    uitest::automate(processor, "Scale", 9.0f);
    uitest::automate(processor, "Amount", 80.0f);
    // The result is ignored; the wait only gives the Scale update time to reach the editor before
    // it is closed.
    uitest::pumpUntil([&] { return scalePicker().getSelectedIndex() == 9; });
    editor.reset();
    // The new editor is checked without pumping, so it must take both values from the processor's
    // state while it is being constructed.
    editor = std::make_unique<PluginEditor>(processor);
    EXPECT_EQ(scalePicker().getSelectedIndex(), 9);
    EXPECT_EQ(knob().getValue(), 80.0);
}

TEST_F(TunaloEditor, ProcessorCreatesThisEditor)
{
    // createEditor passes ownership to the unique_ptr, and the cast checks the concrete type.
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    EXPECT_NE(dynamic_cast<PluginEditor*>(created.get()), nullptr);
}

} // namespace
