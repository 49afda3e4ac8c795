/*
 * Builds the pitch plug-in's window on the shared editor frame. The constructor binds the preset,
 * key and scale-type pickers and the amount knob to the processor's parameters, styles the knob
 * and installs the teal palette. paint and resized delegate to the frame and to the static
 * computeLayout, which puts the two small pickers side by side under the knob. A 33 ms timer polls
 * the "Scale" value and disables the scale-type picker while the key is chromatic. A click on the
 * logo opens the web site.
 */
#include "PluginEditor.h"

#include "Scales.h"

#include "common/ui/EditorFrame.h"
#include "common/ui/Website.h"

namespace Vantor::Tunalo
{

namespace
{
// Teal palette over the kit defaults.
const EditorFrame::Palette palette = {{
    {juce::Label::textColourId, 0xffdddddd},
    {juce::PopupMenu::backgroundColourId, 0xff244145},
    {juce::PopupMenu::textColourId, 0xffdddddd},
    {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
    {juce::PopupMenu::highlightedBackgroundColourId, 0xff16292b},
    {juce::DrawableButton::backgroundOnColourId, 0x00000000},
    {juce::TextButton::buttonColourId, 0xffdddddd},
    {juce::TextButton::textColourOffId, 0xffdddddd},
    {juce::TextButton::buttonOnColourId, 0xffaaadfd},
    {juce::TextButton::textColourOnId, 0xffffffff},
    {LookAndFeel::backgroundColourId, 0xff38656b},
    {LookAndFeel::backgroundGradientColourId, 0xff244145},
    {LookAndFeel::shadeColourId, 0xff010101},
    {LookAndFeel::outlineColourId, 0xff8c8c8c},
    {LookAndFeel::logoColourId, 0xffdddddd},
    {LookAndFeel::titleColourId, 0xffdddddd},
    {LookAndFeel::knobCapColourId, 0xffe1e1e1},
    {LookAndFeel::knobShadowColourId, 0x33000000},
    {LookAndFeel::knobBodyColourId, 0xffefefef},
    {LookAndFeel::knobPointerColourId, 0x00ffffff},
    {LookAndFeel::ledOffColourId, 0xff8c8c8c},
    {LookAndFeel::ledOnColourId, 0xffaaadfd},
    {LookAndFeel::knobLabelColourId, 0xffdddddd},
}};

// Looks up a choice parameter by ID. "Preset" is looked up twice, once for its names and once for
// its attachment.
juce::AudioParameterChoice& choiceParameter(PluginProcessor& processor, const char* id)
{
    // The processor always creates these parameters.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getParameterState().getParameter(id));
}
} // namespace

// Initialization follows declaration order, so each picker is built before the attachment bound to
// it. amountAttachment is declared last, so it is destroyed first.
PluginEditor::PluginEditor(PluginProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), presetPicker(lookAndFeel, choiceParameter(p, "Preset").choices),
      presetAttachment(choiceParameter(p, "Preset"), presetPicker, nullptr), scalePicker(lookAndFeel, scaleNames),
      scaleAttachment(choiceParameter(p, "Scale"), scalePicker, nullptr), qualityPicker(lookAndFeel, qualityNames),
      qualityAttachment(choiceParameter(p, "Quality"), qualityPicker, nullptr),
      logoButton("Logo", juce::DrawableButton::ImageFitted)
{
    auto& state = processor.getParameterState();
    if (state.getParameter("Amount") != nullptr)
        amountAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, "Amount", amountKnob);

    setLookAndFeel(&lookAndFeel);
    EditorFrame::applyPalette(lookAndFeel, palette);

    addAndMakeVisible(presetPicker);

    // Unlike the de-esser's knob, this one sets style 3 and lightFromRight. Its pointer colour in
    // the palette has zero alpha.
    amountKnob.knobStyle = 3;
    // Follows the mouse around its centre instead of the vertical drag.
    amountKnob.setSliderStyle(juce::Slider::Rotary);
    amountKnob.lightFromRight = true;
    addAndMakeVisible(amountKnob);

    scalePicker.pixelsPerStep = 8.0f;
    qualityPicker.pixelsPerStep = 8.0f;
    addAndMakeVisible(scalePicker);
    addAndMakeVisible(qualityPicker);

    // Stored before setSize, which calls resized() and so computeLayout with this ratio.
    logoAspectRatio = EditorFrame::setUpLogoButton(logoButton, lookAndFeel, this);
    addAndMakeVisible(logoButton);

    setSize(defaultWidth, defaultHeight);
    // The timer starts last, once every control it touches exists and is sized.
    startTimer(timerIntervalMs);
}

PluginEditor::~PluginEditor()
{
    // Stopped first so that no timerCallback runs while members are being torn down.
    stopTimer();
    setLookAndFeel(nullptr);
}

juce::Rectangle<float> PluginEditor::shadeEllipse(float W, float H)
{
    // This puts x at −0.94625 W and y at −0.2016 H, so the centre sits at 0.25 W, 0.875 H. At 459
    // × 510 both sides come to 1098.2 pixels: a circle centred at 114.75, 446.25.
    return {(0.5f * W - 2.3925002f * W) * 0.5f, (1.35f * H - 2.15325f * H) * 0.5f + 0.2f * H, 2.3925002f * W,
            2.15325f * H};
}

void PluginEditor::paint(juce::Graphics& g)
{
    EditorFrame::paintFrame(g, lookAndFeel, getWidth(), getHeight(),
                            shadeEllipse(static_cast<float>(getWidth()), static_cast<float>(getHeight())), "Tunalo");
}

PluginEditor::Layout PluginEditor::computeLayout(float W, float H, float logoRatio)
{
    using EditorFrame::roundEdges;
    Layout layout;
    EditorFrame::RowLayout rows(H);
    rows.take(0.1f * H);

    const auto [presetTop, presetHeight] = rows.take(0.06f * H);
    layout.presetPicker = roundEdges({0.27f * W, presetTop, 0.46f * W, presetHeight});

    rows.take(0.055f * H);
    const auto [knobTop, knobHeight] = rows.take(0.539f * H);
    layout.amountKnob = roundEdges({0.0f, knobTop, W, knobHeight});

    rows.take(0.019f * H);
    // p is the height of the small pickers' row. Each picker is 1.875 p wide and 1.15 p tall and
    // starts 0.15 p above the row, so its bottom meets the row's bottom.
    const auto [pickerTop, p] = rows.take(0.047f * H);
    const float pickerWidth = 1.875f * p;
    const float x0 = (W - pickerWidth) * 0.5f;
    const juce::Rectangle<float> picker(x0, pickerTop - 0.15f * p, pickerWidth, 1.15f * p);
    // The centred box is moved 1.55625 p left and right. With p = 24, each picker is 45 wide and
    // shifted by ±37.35, leaving a 29.7-pixel gap between them.
    layout.scalePicker = roundEdges(picker.translated(-1.55625f * p, 0.0f));
    layout.qualityPicker = roundEdges(picker.translated(1.55625f * p, 0.0f));

    rows.take(0.046f * H);
    const auto [logoTop, logoHeight] = rows.take(0.06f * H);
    layout.logoButton = EditorFrame::logoBounds(W, logoTop, logoHeight, logoRatio);
    return layout;
}

void PluginEditor::resized()
{
    const Layout layout =
        computeLayout(static_cast<float>(getWidth()), static_cast<float>(getHeight()), logoAspectRatio);
    presetPicker.setBounds(layout.presetPicker);
    amountKnob.setBounds(layout.amountKnob);
    scalePicker.setBounds(layout.scalePicker);
    qualityPicker.setBounds(layout.qualityPicker);
    logoButton.setBounds(layout.logoButton);
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        launchWebsite();
}

void PluginEditor::timerCallback()
{
    // The scale type means nothing for the chromatic key (index 0).
    const auto* scale = processor.getParameterState().getRawParameterValue("Scale");
    // A missing "Scale" value counts as chromatic, so the picker is disabled. Otherwise the raw
    // value is rounded to the nearest key index.
    const bool enable = scale != nullptr && juce::roundToInt(scale->load()) != 0;
    const bool wasEnabled = qualityPicker.isEnabled();
    qualityPicker.setEnabled(enable);
    // A repaint is requested only when the enabled state flips, not on every tick.
    if (wasEnabled != enable)
        qualityPicker.repaint();
}

} // namespace Vantor::Tunalo
