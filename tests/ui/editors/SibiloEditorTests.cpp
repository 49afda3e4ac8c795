// The de-esser's editor with a real processor: layout, palette, knob and bindings.

#include "EditorTestSupport.h"

#include "common/ui/ChoicePickerArrows.h"
#include "common/ui/CustomKnob.h"
#include "common/ui/KnobGeometry.h"
#include "sibilo/PluginEditor.h"
#include "sibilo/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Vantor::Sibilo::PluginEditor;
using Vantor::Sibilo::PluginProcessor;

// Each test gets a new processor and an editor built on it in SetUp, and TearDown destroys the
// editor first, so the editor never outlives the processor it refers to.
class SibiloEditor : public testing::Test
{
  protected:
    void SetUp() override { editor = std::make_unique<PluginEditor>(processor); }
    void TearDown() override { editor.reset(); }

    // These accessors look only at the editor's direct children and take the first one of each
    // type; at(0) throws when there is none, so a missing control fails the test instead of
    // dereferencing null.
    Vantor::ChoicePickerArrows& presetPicker()
    {
        return *uitest::childrenOfType<Vantor::ChoicePickerArrows>(*editor).at(0);
    }
    Vantor::CustomKnob& knob() { return *uitest::childrenOfType<Vantor::CustomKnob>(*editor).at(0); }
    juce::DrawableButton& logo() { return *uitest::childrenOfType<juce::DrawableButton>(*editor).at(0); }

    // Colours of the 21 ring dots as drawn in the editor.
    std::vector<juce::Colour> ringColours()
    {
        // The whole editor is snapshotted so each dot is read as it is composited, and the knob's
        // bounds place the knob box in editor coordinates.
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        const auto bounds = knob().getBounds();
        const auto box =
            Vantor::KnobGeometry::knobBox(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        // The ring centre lies in the box's horizontal middle, 0.53 of the box height below its
        // top.
        const juce::Point<float> centre(box.getCentreX(), box.getY() + 0.53f * box.getHeight());
        const auto params = knob().getRotaryParameters();
        std::vector<juce::Colour> colours;
        // Indices 0 to 20 inclusive give the 21 dots.
        for (int i = 0; i <= 20; ++i)
        {
            const auto dot = Vantor::KnobGeometry::ringDot(centre, 0.75f * box.getHeight(), i, 10,
                                                           params.startAngleRadians, params.endAngleRadians);
            // ringDot gives a centre before rotation plus an angle; rotating that point about the
            // ring centre gives where the dot is painted, and rounding picks the nearest pixel.
            const auto p =
                dot.unrotatedCentre.transformedBy(juce::AffineTransform::rotation(dot.rotation, centre.x, centre.y));
            colours.push_back(image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y)));
        }
        return colours;
    }

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
};

TEST_F(SibiloEditor, DefaultLayoutPlacesEveryControl)
{
    EXPECT_EQ(editor->getWidth(), 459);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_EQ(presetPicker().getBounds(), juce::Rectangle<int>(124, 51, 211, 31));
    EXPECT_EQ(knob().getBounds(), juce::Rectangle<int>(0, 120, 459, 265));
    EXPECT_EQ(logo().getBounds(), juce::Rectangle<int>(157, 443, 145, 30));
    // Exactly three children means the editor holds no control beyond the picker, the knob and the
    // logo.
    EXPECT_TRUE(uitest::childrenOfType<juce::Component>(*editor).size() == 3u);
}

TEST_F(SibiloEditor, KnobKeepsTheKitDefaults)
{
    EXPECT_EQ(knob().knobStyle, 0);
    EXPECT_EQ(knob().ledCount, 10);
    EXPECT_TRUE(knob().showEndLabels);
    EXPECT_FALSE(knob().lightFromRight);
    EXPECT_EQ(knob().getSliderStyle(), juce::Slider::RotaryVerticalDrag);
}

// All 21 dots are compared with the unlit colour at Amount 0 and with the lit colour at 100, each
// within distance 60. Before each check the test waits for the automated value to reach the knob
// through the message loop.
TEST_F(SibiloEditor, RingShowsAmountZeroAsNoLitDotAndHundredAsAllLit)
{
    const juce::Colour off(0xffc2a33f), on(0xfffffaeb);
    uitest::automate(processor, "Amount", 0.0f);
    // ASSERT rather than EXPECT: if the value never arrives, the colour checks would read a stale
    // ring.
    ASSERT_TRUE(uitest::pumpUntil([&] { return knob().getValue() == 0.0; }));
    for (const auto& c : ringColours())
        EXPECT_LT(uitest::colourDistance(c, off), 60) << c.toDisplayString(true);
    uitest::automate(processor, "Amount", 100.0f);
    ASSERT_TRUE(uitest::pumpUntil([&] { return knob().getValue() == 100.0; }));
    for (const auto& c : ringColours())
        EXPECT_LT(uitest::colourDistance(c, on), 60) << c.toDisplayString(true);
}

TEST_F(SibiloEditor, RendersItsPaletteShadeTitleAndBorder)
{
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
    const juce::Colour background(0xffc69b67), border(0xff979797), title(0xffdddddd);
    // (455, 4) is near the top-right corner, just inside the border, and must match the background
    // within 3.
    EXPECT_LE(uitest::colourDistance(image.getPixelAt(455, 4), background), 3);
    // The four points sit midway along the left edge (x 0), the right edge (x 458 = width − 1),
    // the top (y 0) and the bottom (y 509).
    for (const auto p :
         {juce::Point<int>(0, 250), juce::Point<int>(458, 250), juce::Point<int>(200, 0), juce::Point<int>(200, 509)})
        EXPECT_LE(uitest::colourDistance(image.getPixelAt(p.x, p.y), border), 3) << p.toString();
    // The shade is centred on the bottom-left corner.
    EXPECT_LT(image.getPixelAt(3, 505).getBrightness(), image.getPixelAt(455, 4).getBrightness() - 0.1f);
    // The band x 150–310, y 474–488 must hold more than 10 pixels within 30 of the title colour.
    EXPECT_GT(uitest::countPixelsNear(image, {150, 474, 160, 14}, title, 30), 10);
}

TEST_F(SibiloEditor, PresetPickerAndKnobFollowTheirParameters)
{
    // Host to picker and picker to host both travel through the message loop, so each direction is
    // waited for. Writing the picker's Value counts as a selection.
    uitest::automate(processor, "Preset", 3.0f);
    EXPECT_TRUE(uitest::pumpUntil([&] { return presetPicker().getSelectedIndex() == 3; }));
    presetPicker().getSelectedIndexValue() = 1;
    EXPECT_TRUE(uitest::pumpUntil(
        [&] { return processor.getParameterState().getRawParameterValue("Preset")->load() == 1.0f; }));
    // With a synchronous notification the knob's binding writes Amount before setValue returns, so
    // the value is checked without pumping.
    knob().setValue(25.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor.getParameterState().getRawParameterValue("Amount")->load(), 25.0f, 1e-4f);
}

TEST_F(SibiloEditor, ProcessorCreatesThisEditor)
{
    // createEditor hands over ownership to the unique_ptr, and the cast checks that the concrete
    // type is this plug-in's editor.
    std::unique_ptr<juce::AudioProcessorEditor> created(processor.createEditor());
    EXPECT_NE(dynamic_cast<PluginEditor*>(created.get()), nullptr);
}

} // namespace
