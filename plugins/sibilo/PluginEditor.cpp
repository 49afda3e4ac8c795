/*
 * Builds the de-esser's window on the shared editor frame. The constructor binds the preset picker
 * and the amount knob to the processor's parameter state through attachments, installs the
 * look-and-feel with the ochre palette, and hands the logo button this editor, whose buttonClicked
 * opens the web site. paint draws the frame, the shade ellipse and the title through EditorFrame.
 * resized places the controls from computeLayout, a static function of the window size and the
 * logo's aspect ratio.
 */
#include "PluginEditor.h"

#include "common/ui/EditorFrame.h"
#include "common/ui/Website.h"

namespace Vantor::Sibilo
{

namespace
{
// Ochre palette over the kit defaults.
const EditorFrame::Palette palette = {{
    {juce::Label::textColourId, 0xffdddddd},
    {juce::PopupMenu::backgroundColourId, 0xff9c794d},
    {juce::PopupMenu::textColourId, 0xffdddddd},
    {juce::PopupMenu::highlightedTextColourId, 0xff574024},
    {juce::PopupMenu::highlightedBackgroundColourId, 0xfffffaeb},
    {juce::DrawableButton::backgroundOnColourId, 0x00000000},
    {juce::TextButton::buttonColourId, 0xffdddddd},
    {juce::TextButton::textColourOffId, 0xffdddddd},
    {juce::TextButton::buttonOnColourId, 0xfffffaeb},
    {juce::TextButton::textColourOnId, 0xff7f7c54},
    {LookAndFeel::backgroundColourId, 0xffc69b67},
    {LookAndFeel::backgroundGradientColourId, 0xff9c794d},
    {LookAndFeel::shadeColourId, 0xff574024},
    {LookAndFeel::outlineColourId, 0xff979797},
    {LookAndFeel::logoColourId, 0xffdddddd},
    {LookAndFeel::titleColourId, 0xffdddddd},
    {LookAndFeel::knobCapColourId, 0xffd8cdcd},
    {LookAndFeel::knobShadowColourId, 0xff574024},
    {LookAndFeel::knobBodyColourId, 0xffeaeaea},
    {LookAndFeel::knobPointerColourId, 0xff7f7c54},
    {LookAndFeel::ledOffColourId, 0xffc2a33f},
    {LookAndFeel::ledOnColourId, 0xfffffaeb},
    {LookAndFeel::knobLabelColourId, 0xffdddddd},
}};

// Looks up the "Preset" choice parameter. The initializer list calls it twice: once for the choice
// names and once for the attachment.
juce::AudioParameterChoice& presetParameter(PluginProcessor& processor)
{
    // The processor always creates this parameter.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getParameterState().getParameter("Preset"));
}
} // namespace

// Members are initialized in declaration order, so lookAndFeel exists before the picker that takes
// it, and presetPicker exists before presetAttachment binds it. amountAttachment is declared last,
// so it is destroyed first, while amountKnob still exists.
PluginEditor::PluginEditor(PluginProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), presetPicker(lookAndFeel, presetParameter(p).choices),
      presetAttachment(presetParameter(p), presetPicker, nullptr), logoButton("Logo", juce::DrawableButton::ImageFitted)
{
    auto& state = processor.getParameterState();
    // The knob is bound only when the state holds an "Amount" parameter; otherwise it stays
    // unattached.
    if (state.getParameter("Amount") != nullptr)
        amountAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, "Amount", amountKnob);

    setLookAndFeel(&lookAndFeel);
    EditorFrame::applyPalette(lookAndFeel, palette);

    addAndMakeVisible(presetPicker);
    // The knob keeps every default: style 0 with a pointer and 21 ring dots.
    addAndMakeVisible(amountKnob);

    // The ratio must be stored before setSize below, because setSize triggers resized(), which
    // passes it to computeLayout.
    logoAspectRatio = EditorFrame::setUpLogoButton(logoButton, lookAndFeel, this);
    addAndMakeVisible(logoButton);

    setSize(defaultWidth, defaultHeight);
}

PluginEditor::~PluginEditor()
{
    // Detaches the look-and-feel before the lookAndFeel member it points to is destroyed.
    setLookAndFeel(nullptr);
}

juce::Rectangle<float> PluginEditor::shadeEllipse(float W, float H)
{
    // At the default 459 × 510 size both sides come to 1325.4 pixels (2.8875 × 459 = 2.5988 ×
    // 510), so this is a circle. Its centre is x = −662.7 + 662.7 = 0 and y = −152.7 + 662.7 =
    // 510, which is the bottom-left corner.
    const float width = 2.8875003f * W;
    return {-0.5f * width, -0.29937506f * H, width, 2.5987501f * H};
}

void PluginEditor::paint(juce::Graphics& g)
{
    EditorFrame::paintFrame(g, lookAndFeel, getWidth(), getHeight(),
                            shadeEllipse(static_cast<float>(getWidth()), static_cast<float>(getHeight())), "Sibilo");
}

PluginEditor::Layout PluginEditor::computeLayout(float W, float H, float logoRatio)
{
    using EditorFrame::roundEdges;
    Layout layout;
    EditorFrame::RowLayout rows(H);
    // Row heights are fractions of H, and with the blank rows they request 0.928 of it in all. The
    // picker spans 0.27 W to 0.73 W, so it is horizontally centred.
    rows.take(0.1f * H);

    const auto [presetTop, presetHeight] = rows.take(0.06f * H);
    layout.presetPicker = roundEdges({0.27f * W, presetTop, 0.46f * W, presetHeight});

    rows.take(0.075f * H);
    const auto [knobTop, knobHeight] = rows.take(0.519f * H);
    layout.amountKnob = roundEdges({0.0f, knobTop, W, knobHeight});

    rows.take(0.114f * H);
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
    logoButton.setBounds(layout.logoButton);
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        launchWebsite();
}

} // namespace Vantor::Sibilo
