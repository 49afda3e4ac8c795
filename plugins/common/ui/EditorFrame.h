#pragma once

// What both plug-in editors share: the palette tables they write into their
// look-and-feel, the background with its radial shade, the kerned title, the
// border, the logo drawing, and the row-by-row layout of their controls.

#include "LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>

namespace Vantor::EditorFrame
{

// (colour ID, ARGB) pairs an editor writes over the kit defaults.
using Palette = std::array<std::pair<int, juce::uint32>, 23>;
void applyPalette(LookAndFeel& lookAndFeel, const Palette& palette);

// Converts to whole pixels by rounding each edge (ties to even).
juce::Rectangle<int> roundEdges(juce::Rectangle<float> r);

// Top-to-bottom rows: each takes the smaller of its wish and what is left.
class RowLayout
{
  public:
    explicit RowLayout(float height) : remainder(height) {}

    // Takes a row and returns its top and height.
    std::pair<float, float> take(float wish);
    float top() const { return y; }

  private:
    float remainder;
    float y = 0.0f;
};

// Fill for the shade ellipse: slot 2 at its centre fading to slot 0 at its
// nearest edge (straight above the centre when wider than tall, otherwise
// straight to its left).
juce::ColourGradient shadeGradient(juce::Rectangle<float> ellipse, juce::Colour centre, juce::Colour edge);

// Background in slot 0, the shade ellipse over it, the title and the border.
void paintFrame(juce::Graphics& g, const LookAndFeel& lookAndFeel, int width, int height,
                juce::Rectangle<float> shadeEllipse, const juce::String& productName);

// Title geometry: font height and text box for an editor of the given size.
struct Title
{
    juce::Font font;
    juce::Rectangle<float> box;
};
Title titleFor(const LookAndFeel& lookAndFeel, float width, float height);

// The logo drawing recoloured to slot 4, or null if the resource is unusable.
std::unique_ptr<juce::Drawable> createLogo(const LookAndFeel& lookAndFeel);

// Width ÷ height of a drawing: its declared canvas for SVG drawings (the
// strokes alone may not reach its edges), else its drawn bounds; 1 if empty.
float aspectRatio(const juce::Drawable& drawing);

// Gives the logo button the logo, the listener and a pointing-hand cursor;
// returns the logo's aspect ratio (1 when there is no logo).
float setUpLogoButton(juce::DrawableButton& button, const LookAndFeel& lookAndFeel, juce::Button::Listener* listener);

// The logo row: the logo centred across the width at the given aspect ratio.
juce::Rectangle<int> logoBounds(float width, float top, float height, float logoRatio);

} // namespace Vantor::EditorFrame
