/*
 * Builds the shared look-and-feel. It loads three fonts from embedded binary data, makes Inter
 * Medium the default sans-serif face, and installs the kit's default colours: JUCE widget colours
 * first, then the sixteen numbered slots. Rotary sliders that are CustomKnobs go to KnobPainter,
 * with this object as the source of colours and fonts; any other slider falls back to the stock
 * LookAndFeel_V4 drawing. Slider text boxes are restyled to match.
 */
#include "LookAndFeel.h"

#include "CustomKnob.h"
#include "KnobPainter.h"

#include <VantorUiData.h>

#include <utility>

namespace Vantor
{

namespace
{
// Creates a typeface from size bytes of data and wraps a Font of it in a shared_ptr to const, so
// the font members can be shared but not altered.
std::shared_ptr<const juce::Font> embeddedFont(const char* data, int size)
{
    return std::make_shared<const juce::Font>(juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size)));
}

// Kit defaults, in the order they are applied: JUCE widget colours, then the
// sixteen slots.
const std::pair<int, juce::uint32> kitWidgetColours[] = {
    {juce::Label::textColourId, 0xffdddddd},
    {juce::PopupMenu::backgroundColourId, 0xffa92444},
    {juce::PopupMenu::textColourId, 0xffdddddd},
    {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
    {juce::DrawableButton::backgroundOnColourId, 0x00000000},
    {juce::TextButton::buttonColourId, 0xffdddddd},
    {juce::TextButton::textColourOffId, 0xffdddddd},
    {juce::TextButton::buttonOnColourId, 0xffffffff},
    {juce::TextButton::textColourOnId, 0xffffffff},
};

// Indexed by slot number, which equals the ColourIds value, so entry i becomes colour ID i.
const juce::uint32 kitSlotColours[LookAndFeel::numColourSlots] = {
    0xffa92444, 0xff9a233e, 0xff521f1f, 0xff979797, 0xffdddddd, 0xffdddddd, 0xffd7caca, 0xff521f1f,
    0xffeaeaea, 0xff197710, 0xff197710, 0xff77112b, 0xff77112b, 0xffcbf3c4, 0xffcbf3c4, 0xffdddddd,
};
} // namespace

LookAndFeel::LookAndFeel()
    : mediumFont(embeddedFont(VantorUiData::InterMedium_otf, VantorUiData::InterMedium_otfSize)),
      lightFont(embeddedFont(VantorUiData::InterLight_otf, VantorUiData::InterLight_otfSize)),
      musicFont(embeddedFont(VantorUiData::Notara_otf, VantorUiData::Notara_otfSize))
{
    // Text is never squeezed horizontally anywhere in the process.
    juce::Font::setDefaultMinimumHorizontalScaleFactor(1.0f);
    // Menus and labels that use the default font draw in Inter Medium.
    setDefaultSansSerifTypeface(mediumFont->getTypefacePtr());

    // getCurrentColourScheme returns a copy, so the scheme is changed and then reinstalled before
    // the per-ID colours are set.
    auto scheme = getCurrentColourScheme();
    scheme.setUIColour(juce::LookAndFeel_V4::ColourScheme::windowBackground, juce::Colour(0xffa92444));
    setColourScheme(scheme);

    for (const auto& [id, argb] : kitWidgetColours)
        setColour(id, juce::Colour(argb));
    for (int slot = 0; slot < numColourSlots; ++slot)
        setColour(slot, juce::Colour(kitSlotColours[slot]));
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // dynamic_cast yields null for any slider that is not a CustomKnob.
    auto* knob = dynamic_cast<CustomKnob*>(&slider);
    if (knob == nullptr)
    {
        juce::LookAndFeel_V4::drawRotarySlider(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle,
                                               slider);
        return;
    }
    KnobPainter::paint(g, *this, *knob, {x, y, width, height}, sliderPos, rotaryStartAngle, rotaryEndAngle);
}

juce::Label* LookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // The base class creates the label; only its colours, font and border are changed here.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setColour(juce::Label::textColourId, findColour(outlineColourId));
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // The font is 1.25 times the slider's text box height, e.g. a 16 px box gives a 20 px font;
    // the zero border and a horizontal scale of 1 leave the text unpadded and unsqueezed.
    label->setFont(mediumFont->withHeight(1.25f * static_cast<float>(slider.getTextBoxHeight())));
    label->setMinimumHorizontalScale(1.0f);
    label->setBorderSize(juce::BorderSize<int>(0));
    return label;
}

} // namespace Vantor
