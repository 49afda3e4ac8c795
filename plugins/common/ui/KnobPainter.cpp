/*
 * Paints a rotary knob in one of four styles by stacking filled ellipses, each a flat colour or a
 * radial gradient, with layout numbers taken from KnobGeometry. paint derives the knob box and the
 * horizontal centre from the slider bounds and hands both to one style function. Inside a style,
 * every length is a fraction of the box height S, or of style 3's reduced scale. Styles 0, 1 and 3
 * share drawRing, which draws each LED dot in a frame rotated about the knob centre and returns
 * the integer anchors that the OFF and MAX labels hang from. Within a style, drawing order is
 * layering order: later fills cover earlier ones.
 */
#include "KnobPainter.h"

#include "CustomKnob.h"
#include "KnobGeometry.h"
#include "LookAndFeel.h"

#include <cmath>

namespace Vantor::KnobPainter
{

namespace
{
using Point = juce::Point<float>;
using Rect = juce::Rectangle<float>;
using LF = LookAndFeel;

// A square of side diameter centred on centre, for circles placed by their middle rather than by a
// corner.
Rect circleAt(Point centre, float diameter)
{
    return Rect(diameter, diameter).withCentre(centre);
}

Rect ellipseAt(Point centre, float width, float height)
{
    return Rect(width, height).withCentre(centre);
}

// Keeps the colour's RGB and replaces its alpha with alpha255 turned into a byte, so products
// above 255 or below 0 are clamped rather than wrapped.
juce::Colour withAlphaByte(juce::Colour c, float alpha255)
{
    return c.withAlpha(KnobGeometry::alphaByte(alpha255));
}

// Multiplies the colour's existing alpha byte by factor; e.g. alpha 255 with factor 0.25 gives
// 63.75, stored as 64.
juce::Colour scaledAlpha(juce::Colour c, float factor)
{
    return withAlphaByte(c, static_cast<float>(c.getAlpha()) * factor);
}

juce::ColourGradient radial(juce::Colour inner, Point centre, juce::Colour outer, Point edge)
{
    // The final true makes the gradient radial: position 0 is at centre and position 1 lies at the
    // distance from centre to edge, in every direction.
    return juce::ColourGradient(inner, centre, outer, edge, true);
}

void fillEllipse(juce::Graphics& g, Rect area, const juce::ColourGradient& gradient)
{
    // The fill stays set on g afterwards; every later fill sets its own before drawing.
    g.setGradientFill(gradient);
    g.fillEllipse(area);
}

void fillEllipse(juce::Graphics& g, Rect area, juce::Colour colour)
{
    g.setColour(colour);
    g.fillEllipse(area);
}

// A soft shadow or highlight: colour c fading to transparent, with eleven
// stops spread from `first` to `first + 10·step`, each at alpha × law(i/11).
template <typename Law>
juce::ColourGradient fadingGradient(juce::Colour c, Point centre, Point edge, float first, float step, Law law)
{
    // Position 0 is c at full alpha and position 1 is transparent; the added stops reshape the
    // falloff between them. E.g. with first 0.25, step 0.06818182 (0.75/11) and law x², stop 0
    // sits at 0.25 with factor 1 and stop 10 at about 0.932 with factor (1/11)² ≈ 0.008.
    auto gradient = radial(c, centre, c.withAlpha(static_cast<juce::uint8>(0)), edge);
    // law receives 1, 10/11, …, 1/11 and never 0, so the last added stop keeps a little alpha and
    // the final drop to zero happens between it and position 1.
    for (int i = 0; i <= 10; ++i)
        gradient.addColour(first + step * static_cast<float>(i),
                           scaledAlpha(c, law(1.0f - static_cast<float>(i) / 11.0f)));
    return gradient;
}

// The halo of a lit dot: alpha falls as (1 − p)² from the peak byte.
void fillGlow(juce::Graphics& g, Rect area, Point dotCentre, float radius, juce::Colour c, int peak)
{
    const auto bytes = KnobGeometry::glowStopBytes(peak);
    // The gradient's radius is horizontal and the same in every direction, while area may be an
    // ellipse; the filled shape clips the circular falloff.
    juce::ColourGradient gradient(c.withAlpha(bytes[0]), dotCentre, c.withAlpha(bytes[6]),
                                  dotCentre.translated(radius, 0.0f), true);
    // A second stop at 0 takes bytes[1], then positions 0.2 to 0.8 take bytes[2] to bytes[5]; this
    // covers the seven positions glowStopBytes is defined over.
    gradient.addColour(0.0, c.withAlpha(bytes[1]));
    for (int k = 1; k <= 4; ++k)
        gradient.addColour(0.2 * k, c.withAlpha(bytes[static_cast<size_t>(k + 1)]));
    fillEllipse(g, area, gradient);
}

void drawEndLabels(juce::Graphics& g, const LF& lf, float fontHeight, float offsetFactor, juce::Point<int> first,
                   juce::Point<int> last, juce::Justification firstJust, juce::Justification lastJust)
{
    g.setColour(lf.findColour(LF::knobLabelColourId));
    g.setFont(lf.mediumFont->withHeight(fontHeight));
    // The offset is a fraction of the font's real height, truncated to whole pixels; with
    // offsetFactor 1.5 and a 12 px font, each baseline sits 18 px below its anchor.
    const int offset = static_cast<int>(offsetFactor * g.getCurrentFont().getHeight());
    g.drawSingleLineText("OFF", first.x, first.y + offset, firstJust);
    g.drawSingleLineText("MAX", last.x, last.y + offset, lastJust);
}

// The dots of styles 0, 1 and 3, each drawn in a frame rotated about the centre.
struct RingStyle
{
    float dotWidth, dotHeight;   // × scale
    float glowWidth, glowHeight; // × scale
    float glowRadius;            // × scale
    bool sameRadius;             // style 1: every dot at `radius`
    float radius;                // × scale, when sameRadius
    bool style3Rule;             // lit rule and fixed glow of style 3
};

// Returns the label anchors of the first and last dot.
std::pair<juce::Point<int>, juce::Point<int>> drawRing(juce::Graphics& g, const LF& lf, Point centre, float scale,
                                                       int n, float pos, float start, float end, const RingStyle& style)
{
    const auto off = lf.findColour(LF::ledOffColourId);
    const auto on = lf.findColour(LF::ledOnColourId);
    std::pair<juce::Point<int>, juce::Point<int>> anchors;
    // Draws 2n+1 dots, index 0 at the start angle and 2n at the end; n = 0 draws a single dot that
    // serves as both anchors.
    for (int i = 0; i <= 2 * n; ++i)
    {
        // Style 1 passes one fixed radius. Styles 0 and 3 pass a body diameter of 0.75·scale, so
        // the ring radius follows ringRadiusFactor and widens towards the ends.
        const auto dot = style.sameRadius
                             ? KnobGeometry::ringDotAtRadius(centre, style.radius * scale, i, n, start, end)
                             : KnobGeometry::ringDot(centre, 0.75f * scale, i, n, start, end);
        // Anchors are taken before the transform is added; the labels are drawn later, in
        // unrotated space.
        if (i == 0)
            anchors.first = KnobGeometry::rotatedAnchor(dot, centre);
        if (i == 2 * n)
            anchors.second = KnobGeometry::rotatedAnchor(dot, centre);

        // Saving state for each dot limits the rotation to that dot; the state is restored at the
        // end of every iteration, including through the continue below.
        juce::Graphics::ScopedSaveState state(g);
        g.addTransform(juce::AffineTransform::rotation(dot.rotation, centre.x, centre.y));
        const Rect dotArea = ellipseAt(dot.unrotatedCentre, style.dotWidth * scale, style.dotHeight * scale);
        // Every dot is first filled with the off colour, and a lit dot is painted over it, so a
        // partly transparent on colour blends with the off colour.
        fillEllipse(g, dotArea, off);

        bool lit;
        float brightness = 1.0f;
        int glowPeak;
        if (style.style3Rule)
        {
            // Style 3 is lit or unlit only, with the full on colour and a fixed glow peak of 64.
            lit = KnobGeometry::isStyle3DotLit(i, n, pos);
            glowPeak = 64;
        }
        else
        {
            // Brightness scales both the dot alpha and the glow peak, and the dot counts as lit
            // only above 0.6. E.g. brightness 1 gives alpha 255 and peak 64 (63.75 rounded),
            // matching style 3, while 0.8 gives alpha 204 and peak 51.
            brightness = KnobGeometry::dotBrightness(i, n, pos);
            lit = KnobGeometry::isBrightnessLit(brightness);
            glowPeak = KnobGeometry::alphaByte(63.75f * brightness);
        }
        if (!lit)
            continue;
        fillEllipse(g, dotArea, style.style3Rule ? on : on.withAlpha(KnobGeometry::alphaByte(255.0f * brightness)));
        // The glow is drawn after the dot, in the same rotated frame, centred on the dot's
        // unrotated centre.
        fillGlow(g, ellipseAt(dot.unrotatedCentre, style.glowWidth * scale, style.glowHeight * scale),
                 dot.unrotatedCentre, style.glowRadius * scale, on, glowPeak);
    }
    return anchors;
}

void paintStyle0(juce::Graphics& g, const LF& lf, const CustomKnob& knob, Rect box, float centreX, float pos,
                 float start, float end)
{
    // S is the box height. The pointer and ring centre on the caller's centreX, while the shadow
    // is placed with the box's own X and W.
    const float S = box.getHeight();
    const float X = box.getX(), Y = box.getY(), W = box.getWidth();
    // C sits slightly below the box middle, at 0.53·S; B is the top-left corner of the 0.75·S body
    // circle centred on C.
    const Point C(centreX, Y + 0.53f * S);
    const Point B = C - Point(0.375f * S, 0.375f * S);

    const auto c7 = lf.findColour(LF::knobShadowColourId);
    const Rect shadow = ellipseAt({X + 0.55f * W, Y + 0.56f * S}, 0.88593745f * S, 0.88199997f * S);
    fillEllipse(g, shadow,
                fadingGradient(c7, shadow.getCentre(), shadow.getTopLeft() + Point(0.75304687f * S, 0.7497f * S), 0.64f,
                               0.032727275f, [](float x) { return std::pow(x, 1.3f); }));

    const Rect body(B.x, B.y, 0.75f * S, 0.75f * S);
    // The body colour sits at the body's bottom-right corner and blends to white at C's distance
    // from that corner, so the body pales away from the bottom-right.
    fillEllipse(g, body, radial(lf.findColour(LF::knobBodyColourId), body.getBottomRight(), juce::Colours::white, C));

    const float d = 0.69f * S;
    // The 0.69·S cap is inset 0.03·S on each side of the 0.75·S body, so it stays concentric with
    // C.
    const Rect cap(B.x + 0.03f * S, B.y + 0.03f * S, d, d);
    fillEllipse(g, cap,
                radial(lf.findColour(LF::knobCapColourId),
                       {cap.getX() + d * (knob.lightFromRight ? 0.58f : 0.42f), cap.getY() + 0.28f * d},
                       juce::Colours::white, {cap.getX() + 0.7f * d, cap.getY() + d}));

    const float a = KnobGeometry::pointerAngle(start, end, pos);
    // The pointer is a 0.042·S dot placed 0.23625·S from C; cos and sin are used directly because
    // pointerAngle already gives a screen direction.
    fillEllipse(g, circleAt(C + Point(std::cos(a), std::sin(a)) * (0.23625f * S), 0.042f * S),
                lf.findColour(LF::knobPointerColourId));

    // A negative ledCount means no ring and no labels; a ledCount of 0 still draws one dot.
    if (knob.ledCount < 0)
        return;
    const auto anchors = drawRing(g, lf, C, S, knob.ledCount, pos, start, end,
                                  {0.0255f, 0.0225f, 0.11475f, 0.10125f, 0.05163751f, false, 0.0f, false});
    if (knob.showEndLabels)
        drawEndLabels(g, lf, 0.06f * S, 1.5f, anchors.first, anchors.second, juce::Justification::horizontallyCentred,
                      juce::Justification::horizontallyCentred);
}

void paintStyle1(juce::Graphics& g, const LF& lf, const CustomKnob& knob, Rect box, float centreX, float pos,
                 float start, float end)
{
    const float S = box.getHeight();
    const float Y = box.getY();
    const Point C(centreX, Y + 0.5f * S);

    const auto c7 = lf.findColour(LF::knobShadowColourId);
    // The shadow is a 1.09·S circle centred 0.12·S below C. Its edge point is 0.3815·S right and
    // down of its centre, about 0.54·S away, just inside its 0.545·S radius.
    const Rect shadow = circleAt({C.x, Y + 0.62f * S}, 1.09f * S);
    fillEllipse(g, shadow,
                fadingGradient(c7, shadow.getCentre(), shadow.getTopLeft() + Point(0.9265f * S, 0.9265f * S), 0.25f,
                               0.06818182f, [](float x) { return x * x; }));

    const float bodyD = 0.545f * S;
    const Rect body = circleAt(C, bodyD);
    fillEllipse(g, body, lf.findColour(LF::knobBodyColourId));
    const bool right = knob.lightFromRight;
    // A white highlight is laid over the flat body, hot near the top on the lit side and fading
    // towards the lower opposite side with a √ law.
    fillEllipse(g, body,
                fadingGradient(juce::Colours::white,
                               {body.getX() + bodyD * (right ? 0.7f : 0.3f), body.getY() + 0.1635f * S},
                               {body.getX() + bodyD * (right ? 0.167f : 0.833f), body.getY() + 0.453985f * S}, 0.0f,
                               1.0f / 11.0f, [](float x) { return std::sqrt(x); }));

    const float a = KnobGeometry::pointerAngle(start, end, pos);
    fillEllipse(g, circleAt(C + Point(std::cos(a), std::sin(a)) * (0.171675f * S), 0.04905f * S),
                lf.findColour(LF::knobPointerColourId));

    // Style 1 draws no end labels, and every dot of its ring sits at radius 0.41965·S.
    if (knob.ledCount >= 0)
        drawRing(g, lf, C, S, knob.ledCount, pos, start, end,
                 {0.04905f, 0.04905f, 0.22072501f, 0.22072501f, 0.09932626f, true, 0.41965f, false});
}

void paintStyle2(juce::Graphics& g, const LF& lf, const CustomKnob& knob, Rect box, float centreX, float pos,
                 float start, float end)
{
    const float S = box.getHeight();
    const float Y = box.getY();
    const Point C(centreX, Y + 0.53f * S);
    const auto c2 = lf.findColour(LF::shadeColourId);
    const auto c7 = lf.findColour(LF::knobShadowColourId);
    const auto c8 = lf.findColour(LF::knobBodyColourId);

    const Rect bezel = circleAt(C, 0.805f * S);
    const Rect bodyArea = circleAt(C, 0.671f * S);

    // The drop shadow is 1.1 times the bezel diameter, centred horizontally on the bezel and about
    // 0.048·S lower.
    const Rect drop(bezel.getX() - 0.04025f * S, bezel.getY() + 0.00805f * S, 0.8855f * S, 0.8855f * S);
    fillEllipse(g, drop,
                fadingGradient(c2, {C.x, C.y + 0.04025f * S}, {C.x, C.y + 0.483f * S}, 0.8f, 0.018181818f,
                               [](float x) { return x * x; }));

    // A body-coloured copy of the bezel, 0.020125·S lower and covered by the shadow-coloured
    // bezel, leaves a thin crescent along the bezel's lower edge.
    fillEllipse(g, bezel.translated(0.0f, 0.020125f * S), c8);
    fillEllipse(g, bezel, c7);

    auto bezelShade = radial(c2, {C.x, C.y + 0.04025f * S}, c2.withAlpha(static_cast<juce::uint8>(0)),
                             {C.x, bezel.getY() + 0.008855f * S});
    // Twenty-one stops run from 0.83 to about 0.992 with alpha √(1 − i/21), so the shade only
    // darkens the bezel's outer rim.
    for (int i = 0; i <= 20; ++i)
        bezelShade.addColour(0.83 + 0.008095239 * i, scaledAlpha(c2, std::sqrt(1.0f - static_cast<float>(i) / 21.0f)));
    fillEllipse(g, bezel, bezelShade);

    const Rect bodyShadow = ellipseAt({C.x, Y + 0.59f * S}, 0.754875f * S, 0.75152f * S);
    auto shadowGradient = radial(c7, bodyShadow.getCentre(), c7.withAlpha(static_cast<juce::uint8>(0)),
                                 {bodyShadow.getCentreX(), bodyShadow.getBottom()});
    const float falloff[] = {1.0f, 0.64f, 0.36f, 0.16f, 0.04f};
    // falloff is (1 − 0.2k)² at positions 0.75 to 0.95, so the shadow keeps full alpha out to
    // three quarters of its radius and then fades.
    for (int k = 0; k < 5; ++k)
        shadowGradient.addColour(0.75 + 0.05 * k, scaledAlpha(c7, falloff[k]));
    fillEllipse(g, bodyShadow, shadowGradient);

    fillEllipse(
        g, bodyArea,
        radial(c8, {C.x, bodyArea.getY() + 0.671f * S}, juce::Colours::white, {C.x, bodyArea.getY() + 0.0671f * S}));

    // The clamp keeps the cap side non-negative.
    const float k = std::max(0.0f, 0.61732f * S);
    // The inset 0.02684·S is (0.671 − 0.61732)·S / 2, which keeps the cap concentric with the
    // body.
    const Rect cap(bodyArea.getX() + 0.02684f * S, bodyArea.getY() + 0.02684f * S, k, k);
    fillEllipse(g, cap,
                radial(lf.findColour(LF::knobCapColourId),
                       {cap.getX() + k * (knob.lightFromRight ? 0.58f : 0.42f), cap.getY() + 0.28f * k},
                       juce::Colours::white, {cap.getX() + 0.7f * k, cap.getY() + k}));

    const float a = KnobGeometry::pointerAngle(start, end, pos);
    const float d = 0.045885f * S;
    const Rect pointer = circleAt(C + Point(std::cos(a), std::sin(a)) * (0.253575f * S), d);
    // The pointer-gradient colour sits near the pointer's bottom and the pointer colour near its
    // top.
    fillEllipse(g, pointer,
                radial(lf.findColour(LF::knobPointerGradientColourId),
                       {pointer.getCentreX(), pointer.getY() + 0.9f * d}, lf.findColour(LF::knobPointerColourId),
                       {pointer.getCentreX(), pointer.getY() + 0.15f * d}));

    const int n = knob.ledCount;
    if (n < 0)
        return;
    // Style 2 dots, 0.028175·S across, are placed directly by style2DotCentre with no rotation;
    // their anchors are the centres truncated to integers.
    const float e = 0.028175f * S;
    juce::Point<int> first, last;
    for (int i = 0; i <= 2 * n; ++i)
    {
        const Point centre = KnobGeometry::style2DotCentre(C, S, i, n, start, end);
        const Rect dot = circleAt(centre, e);
        // p1 lies near the top of the dot and p2 near the bottom; the off and on fills both use
        // this vertical gradient.
        const Point p1(centre.x, dot.getY() + 0.15f * e), p2(centre.x, dot.getY() + 0.9f * e);
        fillEllipse(g, dot,
                    radial(lf.findColour(LF::ledOffGradientColourId), p1, lf.findColour(LF::ledOffColourId), p2));
        const float b = KnobGeometry::dotBrightness(i, n, pos);
        if (KnobGeometry::isBrightnessLit(b))
        {
            // Same lit rule as drawRing; alpha 255·b replaces the alpha of both gradient colours
            // of the on fill.
            const auto alpha = KnobGeometry::alphaByte(255.0f * b);
            fillEllipse(g, dot,
                        radial(lf.findColour(LF::ledOnGradientColourId).withAlpha(alpha), p1,
                               lf.findColour(LF::ledOnColourId).withAlpha(alpha), p2));
            fillGlow(g, circleAt(centre, 0.1267875f * S), centre, 0.05705437f * S, lf.findColour(LF::ledOnColourId),
                     KnobGeometry::alphaByte(63.75f * b));
        }
        if (i == 0)
            first = centre.toInt();
        if (i == 2 * n)
            last = centre.toInt();
    }
    if (knob.showEndLabels)
        drawEndLabels(g, lf, 0.0644f * S, 1.75f, first, last, juce::Justification::right, juce::Justification::left);
}

void paintStyle3(juce::Graphics& g, const LF& lf, const CustomKnob& knob, Rect box, float centreX, float pos,
                 float start, float end)
{
    auto frame = KnobGeometry::style3Frame(box);
    // Only x is replaced, so style 3 lines up horizontally with the other styles; the frame's y is
    // kept.
    frame.centre.x = centreX;
    const float Sp = frame.reducedScale;
    const Point C = frame.centre;
    const Point B = C - Point(0.375f * Sp, 0.375f * Sp);

    if (knob.ledCount >= 0)
    {
        // The ring is drawn before the puck, so the puck covers any dots it overlaps.
        const auto anchors = drawRing(g, lf, C, Sp, knob.ledCount, pos, start, end,
                                      {0.0255f, 0.0225f, 0.11475f, 0.10125f, 0.05163751f, false, 0.0f, true});
        if (knob.showEndLabels)
            drawEndLabels(g, lf, 0.06f * Sp, 1.5f, anchors.first, anchors.second,
                          juce::Justification::horizontallyCentred, juce::Justification::horizontallyCentred);
    }

    const auto puck = KnobGeometry::style3Puck(frame, start, end, pos);
    const Rect puckArea = circleAt(puck.centre, puck.diameter);
    const auto c7 = lf.findColour(LF::knobShadowColourId);
    // The puck's shadow is centred 0.054825·Sp below the puck, which moves along the sweep with
    // pos.
    const Rect shadow = circleAt({puck.centre.x, puck.centre.y + 0.054825f * Sp}, 0.29050875f * Sp);
    fillEllipse(g, shadow,
                fadingGradient(c7, shadow.getCentre(), {shadow.getCentreX(), shadow.getBottom()}, 0.0f, 1.0f / 11.0f,
                               [](float x) { return std::pow(x, 1.5f); }));

    fillEllipse(
        g, puckArea,
        radial(lf.findColour(LF::knobBodyColourId), puckArea.getBottomRight(), juce::Colours::white, puck.centre));

    const float k = std::max(0.0f, 0.1173f * Sp);
    const Rect cap(puckArea.getX() + 0.0051f * Sp, puckArea.getY() + 0.0051f * Sp, k, k);
    // The cap highlight is centred at 0.75 or 0.25 of the cap width, following lightFromRight, and
    // fades with a √ law.
    fillEllipse(g, cap,
                fadingGradient(lf.findColour(LF::knobCapColourId),
                               {cap.getX() + k * (knob.lightFromRight ? 0.75f : 0.25f), cap.getY() + 0.28f * k},
                               {cap.getX() + 0.5f * k, cap.getY() + 1.1f * k}, 0.0f, 1.0f / 11.0f,
                               [](float x) { return std::sqrt(x); }));

    g.setFont(lf.mediumFont->withHeight(0.26895f * Sp));
    g.setColour(lf.findColour(juce::Label::textColourId));
    // The value text is drawn last, over everything, centred on C.x with its baseline 0.0825·Sp
    // below C (B.y + 0.4575·Sp).
    g.drawSingleLineText(KnobGeometry::valueText(knob.getValue()), static_cast<int>(C.x),
                         static_cast<int>(B.y + 0.4575f * Sp), juce::Justification::horizontallyCentred);
}
} // namespace

void paint(juce::Graphics& g, const LookAndFeel& lookAndFeel, const CustomKnob& knob, juce::Rectangle<int> bounds,
           float sliderPos, float startAngle, float endAngle)
{
    const Rect box = KnobGeometry::knobBox(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
    // For every style, the horizontal centre is the midpoint of the slider bounds.
    const float centreX = static_cast<float>(bounds.getX()) + static_cast<float>(bounds.getWidth()) * 0.5f;
    switch (knob.knobStyle)
    {
    case 0: paintStyle0(g, lookAndFeel, knob, box, centreX, sliderPos, startAngle, endAngle); break;
    case 1: paintStyle1(g, lookAndFeel, knob, box, centreX, sliderPos, startAngle, endAngle); break;
    case 2: paintStyle2(g, lookAndFeel, knob, box, centreX, sliderPos, startAngle, endAngle); break;
    case 3: paintStyle3(g, lookAndFeel, knob, box, centreX, sliderPos, startAngle, endAngle); break;
    // Any other knobStyle value draws nothing.
    default: break;
    }
}

} // namespace Vantor::KnobPainter
