#pragma once

// The arithmetic of the rotary knob, kept apart from the drawing so that it can
// be checked without pixels. Lengths are in pixels; angles in radians, measured
// clockwise from twelve o'clock as JUCE's rotary angles are.

#include <juce_graphics/juce_graphics.h>

namespace Vantor::KnobGeometry
{

// The square-ish box the knob is drawn in, from the slider's integer bounds.
// Tall areas give a square box centred vertically; wide areas a box of
// 0.26·w + 0.74·h, centred horizontally on x + w/2.
juce::Rectangle<float> knobBox(int x, int y, int width, int height);

// Pointer direction on screen (x right, y down) for a proportional position.
float pointerAngle(float startAngle, float endAngle, float sliderPos);

// Ring of 2N+1 dots. The ring is drawn dot by dot in a frame rotated about the
// knob centre; these give the unrotated centre and the rotation of dot i.
struct RingDot
{
    juce::Point<float> unrotatedCentre;
    float rotation = 0.0f;
};

// Radius factor (times the body diameter) of dot i: 0.65 at the top, growing
// to 0.70 at the two ends. N = 1 has no "end" to grow to and stays at 0.65.
float ringRadiusFactor(int i, int numSideDots);

// Dot i for a ring whose radius at dot i is bodyDiameter · ringRadiusFactor(i, N).
RingDot ringDot(juce::Point<float> centre, float bodyDiameter, int i, int numSideDots, float startAngle,
                float endAngle);

// Same, with every dot at one radius (style 1).
RingDot ringDotAtRadius(juce::Point<float> centre, float radius, int i, int numSideDots, float startAngle,
                        float endAngle);

// Where a dot ends up once its frame is rotated: the unrotated centre is
// truncated to whole pixels, rotated and truncated again (the label anchors).
juce::Point<int> rotatedAnchor(const RingDot& dot, juce::Point<float> centre);

// Styles 0, 1 and 2: how brightly dot i shows the position, and whether it is lit.
float dotBrightness(int i, int numSideDots, float sliderPos);
inline bool isBrightnessLit(float brightness)
{
    return brightness > 0.6f;
}

// Style 3: dot i is lit while it lies at or before the position.
bool isStyle3DotLit(int i, int numSideDots, float sliderPos);

// Style 2 places its dots directly, without a rotated frame.
juce::Point<float> style2DotCentre(juce::Point<float> centre, float scale, int i, int numSideDots, float startAngle,
                                   float endAngle);

// Alpha bytes of the glow gradient's stops at 0, 0, 0.2, 0.4, 0.6, 0.8 and 1:
// alpha falls as (1 − p)² from the peak byte.
std::array<juce::uint8, 7> glowStopBytes(int peak);

// Style 3's travelling puck.
struct Puck
{
    juce::Point<float> centre;
    float radiusFactor = 0.0f;  // of the body diameter, like the ring's
    float sweepFraction = 0.0f; // where along the sweep it sits, 0.012 … 0.988
    float diameter = 0.0f;
};

// Style 3 frame: reduced scale S′ and the centre derived from the box.
struct Style3Frame
{
    float reducedScale = 0.0f;
    juce::Point<float> centre;
};

Style3Frame style3Frame(juce::Rectangle<float> box);
Puck style3Puck(const Style3Frame& frame, float startAngle, float endAngle, float sliderPos);

// The number style 3 shows: the value rounded half up, as an integer.
juce::String valueText(double value);

// Alpha as a byte: rounded to nearest and clamped to 0…255.
juce::uint8 alphaByte(float alpha255);

} // namespace Vantor::KnobGeometry
