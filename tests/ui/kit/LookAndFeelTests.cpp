// Fonts, palette plumbing, the slider text box, the knob's defaults and the logo.

#include "common/ui/CustomKnob.h"
#include "common/ui/EditorFrame.h"
#include "common/ui/LookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Vantor::CustomKnob;
using Vantor::LookAndFeel;

TEST(LookAndFeel, FontsComeFromTheEmbeddedFiles)
{
    // Medium and light share the Inter family and differ only by style; the music font must come
    // from another family.
    LookAndFeel lnf;
    EXPECT_EQ(lnf.mediumFont->getTypefaceName(), "Inter");
    EXPECT_EQ(lnf.lightFont->getTypefaceName(), "Inter");
    EXPECT_NE(lnf.mediumFont->getTypefaceStyle(), lnf.lightFont->getTypefaceStyle());
    EXPECT_FALSE(lnf.musicFont->getTypefaceName().containsIgnoreCase("Inter"));

    // The music font has the note glyphs: a quarter note is drawn with ink.
    // (Its tall ascent makes the glyph small for the font height.)
    juce::Image image(juce::Image::ARGB, 80, 80, true);
    {
        // Scoped so the Graphics context is released before the pixels are read back.
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(lnf.musicFont->withHeight(60.0f));
        g.drawSingleLineText(juce::String::charToString(0xE1D5), 20, 60);
    }
    // Counts pixels above half opacity; more than ten means the glyph exists in the font rather
    // than being blank.
    int ink = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            ink += image.getPixelAt(x, y).getAlpha() > 128;
    EXPECT_GT(ink, 10);
}

TEST(LookAndFeel, DefaultFontIsInterMediumAndTextIsNeverSqueezed)
{
    LookAndFeel lnf;
    // A Font given only a height names no typeface, so this checks the default typeface resolves
    // to Inter.
    juce::Font plain(20.0f);
    EXPECT_EQ(lnf.getTypefaceForFont(plain)->getName(), "Inter");
    // A minimum horizontal scale of 1.0 means JUCE will not squeeze text narrower to make it fit.
    EXPECT_FLOAT_EQ(juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

TEST(LookAndFeel, SlotsAreOrdinaryColourIdsThatEditorsCanOverwrite)
{
    LookAndFeel lnf;
    // Kit defaults, read before any palette is applied.
    EXPECT_EQ(lnf.findColour(LookAndFeel::backgroundColourId).getARGB(), 0xffa92444u);
    EXPECT_EQ(lnf.findColour(LookAndFeel::knobLabelColourId).getARGB(), 0xffddddddu);
    // Every slot of the palette is filled with the outline colour id, then slot 1 is overwritten
    // with the popup-menu background id; applying the palette must set both.
    Vantor::EditorFrame::Palette palette{};
    palette.fill({LookAndFeel::outlineColourId, 0xff123456});
    palette[1] = {juce::PopupMenu::backgroundColourId, 0xff654321};
    Vantor::EditorFrame::applyPalette(lnf, palette);
    EXPECT_EQ(lnf.findColour(LookAndFeel::outlineColourId).getARGB(), 0xff123456u);
    EXPECT_EQ(lnf.findColour(juce::PopupMenu::backgroundColourId).getARGB(), 0xff654321u);
    // Untouched slots keep the kit default.
    EXPECT_EQ(lnf.findColour(LookAndFeel::ledOnGradientColourId).getARGB(), 0xffcbf3c4u);
}

TEST(LookAndFeel, SliderTextBoxUsesTheOutlineColourAndAScaledMediumFont)
{
    LookAndFeel lnf;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 16);
    // The returned label is held by unique_ptr so that it is deleted when the test ends.
    std::unique_ptr<juce::Label> label(lnf.createSliderTextBox(slider));
    EXPECT_EQ(label->findColour(juce::Label::textColourId), lnf.findColour(LookAndFeel::outlineColourId));
    EXPECT_EQ(label->findColour(juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(label->findColour(juce::Label::outlineColourId), juce::Colours::transparentBlack);
    // The text box is 16 high, yet the font is 20, which is 1.25 times the box height.
    EXPECT_FLOAT_EQ(label->getFont().getHeight(), 20.0f);
    EXPECT_EQ(label->getFont().getTypefaceName(), "Inter");
    EXPECT_EQ(label->getBorderSize(), juce::BorderSize<int>(0));
}

TEST(CustomKnob, SweepsThreeQuartersOfATurnWithoutATextBox)
{
    CustomKnob knob;
    const auto params = knob.getRotaryParameters();
    // 3.9269908 and 8.6393798 are 1.25π and 2.75π; their difference of 4.712389 is 1.5π, three
    // quarters of a full turn. stopAtEnd keeps the knob from wrapping past either end.
    EXPECT_NEAR(params.startAngleRadians, 3.9269908f, 1e-6f);
    EXPECT_NEAR(params.endAngleRadians, 8.6393798f, 1e-6f);
    EXPECT_TRUE(params.stopAtEnd);
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(knob.ledCount, 10);
    EXPECT_TRUE(knob.showEndLabels);
    EXPECT_FALSE(knob.lightFromRight);
    EXPECT_EQ(knob.knobStyle, 0);
}

TEST(Logo, IsAWordmarkOf76By16UnitsInTheLogoColour)
{
    LookAndFeel lnf;
    lnf.setColour(LookAndFeel::logoColourId, juce::Colour(0xff10a020));
    auto logo = Vantor::EditorFrame::createLogo(lnf);
    ASSERT_NE(logo, nullptr);
    // 76 / 16 = 4.75.
    EXPECT_FLOAT_EQ(Vantor::EditorFrame::aspectRatio(*logo), 4.75f);

    // 152 x 32 is exactly twice 76 x 16, so the logo fills the image when centred.
    juce::Image image(juce::Image::ARGB, 152, 32, true);
    {
        juce::Graphics g(image);
        logo->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    int logoColoured = 0, white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 152; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // Only nearly opaque pixels are counted, which skips anti-aliased edges whose colour
            // is blended.
            if (c.getAlpha() < 250)
                continue;
            logoColoured += c.getARGB() == 0xff10a020u;
            white += c.getARGB() == 0xffffffffu;
        }
    // More than 100 pixels in the exact logo colour prove the colour slot is used, and no opaque
    // white may appear.
    EXPECT_GT(logoColoured, 100);
    EXPECT_EQ(white, 0);
}

} // namespace
