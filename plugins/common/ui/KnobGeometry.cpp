/*
 * Pure geometry behind the knob drawing. It sizes the knob box, turns a slider position into a
 * pointer angle, places ring dots and says how bright each is. It also lays out the style-2 dots,
 * the style-3 frame and puck, glow alpha stops and the value label. Nothing keeps state, so each
 * function depends only on its arguments.
 */
#include "KnobGeometry.h"

#include <algorithm>
#include <cmath>

namespace Vantor::KnobGeometry
{

namespace
{
constexpr float halfPi = juce::MathConstants<float>::halfPi;
} // namespace

juce::Rectangle<float> knobBox(int x, int y, int width, int height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // When taller than wide, the knob is a square of the width, centred vertically. Otherwise it
    // is 0.26w + 0.74h wide and offset by 0.37(w - h), which puts its centre at x + w/2: w = 100,
    // h = 60 gives x + 14.8 and a width of 70.4.
    if (width < height)
        return {static_cast<float>(x), static_cast<float>(y) + (h - w) * 0.5f, std::max(0.0f, w), std::max(0.0f, w)};
    return {static_cast<float>(x) + 0.37f * (w - h), static_cast<float>(y), std::max(0.0f, 0.26f * w + 0.74f * h),
            std::max(0.0f, h)};
}

float pointerAngle(float startAngle, float endAngle, float sliderPos)
{
    // For example, start 1.25π, end 2.75π and position 0.5 give 2π - π/2 = 1.5π.
    return startAngle + sliderPos * (endAngle - startAngle) - halfPi;
}

float ringRadiusFactor(int i, int numSideDots)
{
    if (numSideDots <= 1)
        return 0.65f;
    // The middle dot (i = N) sits at 0.65 and the factor grows toward the ends. With N = 10, i = 1
    // gives 0.70 and i = 0 gives about 0.7056.
    return 0.65f + 0.05f * static_cast<float>(std::abs(i - numSideDots)) / static_cast<float>(numSideDots - 1);
}

RingDot ringDotAtRadius(juce::Point<float> centre, float radius, int i, int numSideDots, float startAngle,
                        float endAngle)
{
    const float sweep = endAngle - startAngle;
    // phi points at the middle of the sweep. With the y term negated, start 1.25π and end 2.75π
    // give phi = 2.5π, which puts the unrotated dot straight above the centre.
    const float phi = startAngle + halfPi + sweep * 0.5f;
    RingDot dot;
    dot.unrotatedCentre = centre + juce::Point<float>(std::cos(phi), -std::sin(phi)) * radius;
    // A single dot (N = 0) has nothing to spread over and stays unrotated.
    dot.rotation =
        numSideDots > 0 ? sweep * static_cast<float>(i - numSideDots) / static_cast<float>(2 * numSideDots) : 0.0f;
    return dot;
}

RingDot ringDot(juce::Point<float> centre, float bodyDiameter, int i, int numSideDots, float startAngle, float endAngle)
{
    return ringDotAtRadius(centre, bodyDiameter * ringRadiusFactor(i, numSideDots), i, numSideDots, startAngle,
                           endAngle);
}

juce::Point<int> rotatedAnchor(const RingDot& dot, juce::Point<float> centre)
{
    // The centre is truncated to whole pixels both before and after rotating about the knob
    // centre.
    const juce::Point<float> truncated(static_cast<float>(static_cast<int>(dot.unrotatedCentre.x)),
                                       static_cast<float>(static_cast<int>(dot.unrotatedCentre.y)));
    const auto rotated = truncated.transformedBy(juce::AffineTransform::rotation(dot.rotation, centre.x, centre.y));
    return {static_cast<int>(rotated.x), static_cast<int>(rotated.y)};
}

float dotBrightness(int i, int numSideDots, float sliderPos)
{
    // With N = 10 (21 dots) and position 0.5, b = 11 - i: dots 0 to 10 are fully lit, dot 11 and
    // later are dark, and in-between positions give one partly lit dot.
    const float b = static_cast<float>(2 * numSideDots + 1) * sliderPos + 0.5f - static_cast<float>(i);
    return juce::jlimit(0.0f, 1.0f, b);
}

bool isStyle3DotLit(int i, int numSideDots, float sliderPos)
{
    // Position 0 lights only dot 0, position 0.5 lights dots up to the middle, and position 1
    // lights every dot.
    return static_cast<float>(i - numSideDots) <= (2.0f * sliderPos - 1.0f) * static_cast<float>(numSideDots);
}

juce::Point<float> style2DotCentre(juce::Point<float> centre, float scale, int i, int numSideDots, float startAngle,
                                   float endAngle)
{
    const float sweep = endAngle - startAngle;
    const float phi = startAngle + halfPi + sweep * 0.5f;
    const float theta =
        numSideDots > 0 ? sweep * static_cast<float>(i - numSideDots) / static_cast<float>(2 * numSideDots) : 0.0f;
    return centre + juce::Point<float>(std::cos(phi - theta), -std::sin(phi + theta)) * (0.4817925f * scale);
}

std::array<juce::uint8, 7> glowStopBytes(int peak)
{
    const float a = static_cast<float>(peak);
    // The stops fall as squares of 0.8, 0.6, 0.4 and 0.2; a peak of 200 gives 200, 200, 128, 72,
    // 32, 8, 0.
    return {alphaByte(a),
            alphaByte(a),
            alphaByte(a * 0.64f),
            alphaByte(a * 0.36f),
            alphaByte(a * 0.16f),
            alphaByte(a * 0.04f),
            0};
}

Style3Frame style3Frame(juce::Rectangle<float> box)
{
    Style3Frame frame;
    // The centre sits at the box's horizontal middle, 4 % of the box height down plus 53 % of the
    // scale.
    frame.reducedScale = std::max(0.0f, 0.96f * box.getHeight());
    frame.centre = {box.getX() + 0.5f * box.getWidth(),
                    box.getY() + 0.04f * box.getHeight() + 0.53f * frame.reducedScale};
    return frame;
}

Puck style3Puck(const Style3Frame& frame, float startAngle, float endAngle, float sliderPos)
{
    const float sweep = endAngle - startAngle;
    Puck puck;
    // The fraction runs from 0.012 to 0.988, keeping the puck just inside both ends of the sweep.
    puck.sweepFraction = 0.976f * sliderPos + 0.012f;
    const float psi = startAngle + sweep * puck.sweepFraction + halfPi;
    // The radius factor is 0.65 at mid-travel and 0.70 at either end, matching the ring dots'
    // spread.
    puck.radiusFactor = 0.65f + 0.05f * std::abs(2.0f * sliderPos - 1.0f);
    puck.centre = frame.centre -
                  juce::Point<float>(std::cos(psi), std::sin(psi)) * (0.75f * frame.reducedScale * puck.radiusFactor);
    puck.diameter = 0.1275f * frame.reducedScale;
    return puck;
}

juce::String valueText(double value)
{
    // A NaN or an out-of-range value has no integer to show.
    if (!std::isfinite(value) || std::abs(value) > 1.0e15)
        return {};
    // Adding 0.5 and then truncating rounds positive halves up, e.g. 2.5 becomes 3.
    return juce::String(static_cast<long long>(value + 0.5));
}

juce::uint8 alphaByte(float alpha255)
{
    // std::round sends halves away from zero before clamping: 127.5 gives 128, 300 gives 255 and
    // -5 gives 0.
    return static_cast<juce::uint8>(juce::jlimit(0.0f, 255.0f, std::round(alpha255)));
}

} // namespace Vantor::KnobGeometry
