/*
 * Free helpers shared by the plug-in editors. applyPalette writes colours into the look-and-feel,
 * and paintFrame then draws the background, radial shade, title and border in that order.
 * createLogo, aspectRatio, setUpLogoButton and logoBounds turn the embedded SVG into a recoloured
 * button placed at its own aspect ratio. RowLayout hands out rows from the top, each clipped to
 * the height left.
 */
#include "EditorFrame.h"

#include <VantorUiData.h>

#include <algorithm>
#include <cmath>

namespace Vantor::EditorFrame
{

void applyPalette(LookAndFeel& lookAndFeel, const Palette& palette)
{
    // Pairs are applied in order, so a later pair with the same ID wins.
    for (const auto& [id, argb] : palette)
        lookAndFeel.setColour(id, juce::Colour(argb));
}

juce::Rectangle<int> roundEdges(juce::Rectangle<float> r)
{
    // std::nearbyint rounds ties to even under the default mode: 2.5 becomes 2 and 3.5 becomes 4.
    // Rounding edges rather than position and size keeps neighbouring rectangles sharing an edge.
    const auto edge = [](float v) { return static_cast<int>(std::nearbyint(v)); };
    return juce::Rectangle<int>::leftTopRightBottom(edge(r.getX()), edge(r.getY()), edge(r.getRight()),
                                                    edge(r.getBottom()));
}

std::pair<float, float> RowLayout::take(float wish)
{
    // For example, with a height of 100: take(60) gives top 0 and height 60, the next take(60)
    // gives top 60 and height 40, and any later row has height 0.
    const float height = std::min(wish, remainder);
    const float rowTop = y;
    remainder -= height;
    y += height;
    return {rowTop, height};
}

juce::ColourGradient shadeGradient(juce::Rectangle<float> ellipse, juce::Colour centre, juce::Colour edge)
{
    const auto c = ellipse.getCentre();
    // The gradient radius is the distance to the nearer edge: half the height when wider than
    // tall, otherwise half the width.
    const auto edgePoint = ellipse.getWidth() > ellipse.getHeight() ? juce::Point<float>(c.x, ellipse.getY())
                                                                    : juce::Point<float>(ellipse.getX(), c.y);
    // The final true makes the gradient radial.
    return juce::ColourGradient(centre, c, edge, edgePoint, true);
}

Title titleFor(const LookAndFeel& lookAndFeel, float width, float height)
{
    // Title text is 3.4 % of the editor's height.
    const juce::Font plain = lookAndFeel.lightFont->withHeight(0.034f * height);
    const juce::Font kerned = plain.withExtraKerningFactor(0.27f);
    // The extra kerning also trails the last letter; shifting the box by that
    // much keeps the visible text centred.
    const float dx = kerned.getStringWidthFloat("M") - plain.getStringWidthFloat("M");
    // The box starts at 93 % of the height and is 2.2 % tall; it is shifted right by dx and
    // narrowed by the same amount.
    return {kerned, {dx, 0.93f * height, std::max(0.0f, width - dx), 0.022f * height}};
}

void paintFrame(juce::Graphics& g, const LookAndFeel& lookAndFeel, int width, int height,
                juce::Rectangle<float> shadeEllipse, const juce::String& productName)
{
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);

    // The order matters: the shade is drawn over the background, and the border comes last so
    // nothing covers it.
    g.fillAll(lookAndFeel.findColour(LookAndFeel::backgroundColourId));

    g.setGradientFill(shadeGradient(shadeEllipse, lookAndFeel.findColour(LookAndFeel::shadeColourId),
                                    lookAndFeel.findColour(LookAndFeel::backgroundColourId)));
    g.fillEllipse(shadeEllipse);

    const Title title = titleFor(lookAndFeel, W, H);
    g.setColour(lookAndFeel.findColour(LookAndFeel::titleColourId));
    g.setFont(title.font);
    // The false turns off ellipsis truncation, so a long name is drawn in full rather than cut
    // short.
    g.drawText(productName.toUpperCase(), title.box, juce::Justification::centred, false);

    g.setColour(lookAndFeel.findColour(LookAndFeel::outlineColourId));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, W, H), 1.0f);
}

std::unique_ptr<juce::Drawable> createLogo(const LookAndFeel& lookAndFeel)
{
    auto logo = juce::Drawable::createFromImageData(VantorUiData::VantorLogo_svg, VantorUiData::VantorLogo_svgSize);
    // Only white in the SVG takes the logo colour; a drawable that fails to load is returned as
    // null.
    if (logo != nullptr)
        logo->replaceColour(juce::Colours::white, lookAndFeel.findColour(LookAndFeel::logoColourId));
    return logo;
}

float aspectRatio(const juce::Drawable& drawing)
{
    auto area = drawing.getDrawableBounds();
    // For an SVG this content area comes from the declared canvas rather than from the strokes.
    if (const auto* composite = dynamic_cast<const juce::DrawableComposite*>(&drawing))
        area = composite->getContentArea();
    // A zero or negative side would make the division meaningless, so 1 is returned instead.
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return 1.0f;
    return area.getWidth() / area.getHeight();
}

float setUpLogoButton(juce::DrawableButton& button, const LookAndFeel& lookAndFeel, juce::Button::Listener* listener)
{
    float ratio = 1.0f;
    if (auto logo = createLogo(lookAndFeel))
    {
        ratio = aspectRatio(*logo);
        button.setImages(logo.get());
    }
    // The listener and cursor are set even when no logo loaded.
    button.addListener(listener);
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    return ratio;
}

juce::Rectangle<int> logoBounds(float width, float top, float height, float logoRatio)
{
    // For example, width 400, height 40 and ratio 2.5 give a logo 100 wide at x 150.
    const float logoWidth = std::max(0.0f, logoRatio * height);
    return roundEdges({(width - logoWidth) * 0.5f, top, logoWidth, height});
}

} // namespace Vantor::EditorFrame
