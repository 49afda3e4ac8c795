// The knob drawn into images: fallback for plain sliders, styles, ring and labels.

#include "common/ui/CustomKnob.h"
#include "common/ui/KnobGeometry.h"
#include "common/ui/LookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using Vantor::CustomKnob;
using Vantor::LookAndFeel;

// Paints the slider through the given look-and-feel's rotary hook into a cleared image of w by h
// at the origin. It passes the slider's current value as a 0 to 1 proportion, along with the
// slider's own start and end angles, so each test sees what the component would paint without
// putting it on screen.
juce::Image render(juce::Slider& slider, juce::LookAndFeel& lnf, int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    const float pos = static_cast<float>(slider.valueToProportionOfLength(slider.getValue()));
    const auto params = slider.getRotaryParameters();
    lnf.drawRotarySlider(g, 0, 0, w, h, pos, params.startAngleRadians, params.endAngleRadians, slider);
    return image;
}

// Compares pixel by pixel over a's size; callers always pass images of equal size, so a single
// differing pixel makes them differ.
bool sameImages(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// True when no pixel has any alpha, meaning nothing at all was drawn into the cleared image.
bool isBlank(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}

// Distance between two opaque-ish colours, channel by channel.
int colourDistance(juce::Colour a, juce::Colour b)
{
    // Sums the absolute red, green and blue differences and ignores alpha, so a small result means
    // the pixel is close to the expected colour.
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue());
}

// Fixture holding a 0 to 100 knob and the kit look-and-feel, whose LED colours are overridden
// before each test.
class KnobPainting : public testing::Test
{
  protected:
    void SetUp() override
    {
        knob.setRange(0.0, 100.0);
        // Distinct, opaque ring colours make lit and unlit dots easy to tell apart.
        lnf.setColour(LookAndFeel::ledOffColourId, juce::Colour(0xff0000ff));
        lnf.setColour(LookAndFeel::ledOnColourId, juce::Colour(0xffffff00));
    }

    // The colour at the centre of ring dot i of a style-0 knob drawn into the whole image.
    juce::Colour style0DotColour(const juce::Image& image, int i)
    {
        // Rebuilds the centre the painter is expected to use: the knob box's horizontal centre,
        // 0.53 of the box height below its top. The body is 0.75 of the box height with 10 dots
        // per side, 21 in all, and the unrotated dot is rotated about that centre to find the
        // pixel to sample.
        const auto box = Vantor::KnobGeometry::knobBox(0, 0, image.getWidth(), image.getHeight());
        const juce::Point<float> centre(box.getCentreX(), box.getY() + 0.53f * box.getHeight());
        const auto params = knob.getRotaryParameters();
        const auto dot = Vantor::KnobGeometry::ringDot(centre, 0.75f * box.getHeight(), i, 10, params.startAngleRadians,
                                                       params.endAngleRadians);
        const auto p =
            dot.unrotatedCentre.transformedBy(juce::AffineTransform::rotation(dot.rotation, centre.x, centre.y));
        return image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y));
    }

    LookAndFeel lnf;
    CustomKnob knob;
};

TEST_F(KnobPainting, PlainSliderIsDrawnExactlyAsTheStockLookAndFeelDrawsIt)
{
    // A stock JUCE slider rather than a CustomKnob, so the kit look-and-feel has to fall back to
    // the stock drawing.
    juce::Slider plain(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    plain.setRange(0.0, 1.0);
    plain.setValue(0.3);
    juce::LookAndFeel_V4 stock;
    // The stock drawing reads the slider's colours, which come from the slider's look-and-feel.
    plain.setLookAndFeel(&stock);
    const auto expected = render(plain, stock, 120, 120);
    const auto actual = render(plain, lnf, 120, 120);
    plain.setLookAndFeel(nullptr);
    // An empty expected image would make the equality check trivial, so the test first proves the
    // stock drawing left ink.
    EXPECT_FALSE(isBlank(expected));
    EXPECT_TRUE(sameImages(expected, actual));
}

TEST_F(KnobPainting, EveryKnobStyleDrawsAndUnknownStylesDrawNothing)
{
    // Styles 0 to 3 must each leave ink; any other value, negative ones included, must leave the
    // image blank.
    knob.setValue(40.0);
    for (int style : {0, 1, 2, 3})
    {
        knob.knobStyle = style;
        EXPECT_FALSE(isBlank(render(knob, lnf, 200, 200))) << "style " << style;
    }
    for (int style : {-1, 4, 99})
    {
        knob.knobStyle = style;
        EXPECT_TRUE(isBlank(render(knob, lnf, 200, 200))) << "style " << style;
    }
}

TEST_F(KnobPainting, Style0RingLightsNoDotAtZeroAndEveryDotAtMaximum)
{
    const int size = 300;
    const auto off = lnf.findColour(LookAndFeel::ledOffColourId);
    const auto on = lnf.findColour(LookAndFeel::ledOnColourId);

    knob.setValue(0.0);
    // A width of 4/3 of the height gives a wide area, where knobBox keeps the full height and
    // centres the square box horizontally.
    const auto atZero = render(knob, lnf, 4 * size / 3, size);
    knob.setValue(100.0);
    const auto atMax = render(knob, lnf, 4 * size / 3, size);
    // Dots 0 to 20 are the 21 ring positions for 10 dots per side. At value 0 each must be within
    // 60 of the off colour, and at 100 within 60 of the on colour.
    for (int i = 0; i <= 20; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LT(colourDistance(style0DotColour(atZero, i), off), 60);
        EXPECT_LT(colourDistance(style0DotColour(atMax, i), on), 60);
    }
}

TEST_F(KnobPainting, NegativeLedCountDrawsNoRing)
{
    const int size = 300;
    knob.setValue(100.0);
    // A ledCount of -1 must suppress the ring entirely.
    knob.ledCount = -1;
    const auto image = render(knob, lnf, 4 * size / 3, size);
    const auto on = lnf.findColour(LookAndFeel::ledOnColourId);
    const auto off = lnf.findColour(LookAndFeel::ledOffColourId);
    knob.ledCount = 10; // positions of the ring that is not drawn
    // style0DotColour always samples with 10 dots per side, so these are the first, middle and
    // last dot positions; being far from both LED colours shows that neither lit nor unlit dots
    // were drawn.
    for (int i : {0, 10, 20})
    {
        const auto c = style0DotColour(image, i);
        EXPECT_GT(colourDistance(c, on), 60) << i;
        EXPECT_GT(colourDistance(c, off), 60) << i;
    }
}

TEST_F(KnobPainting, EndLabelsAppearOnlyWhenAskedFor)
{
    // The labels are the only thing drawn in the label colour below the knob.
    lnf.setColour(LookAndFeel::knobLabelColourId, juce::Colour(0xffff00ff));
    // For each style, the images with and without labels must differ, and the lower half must hold
    // more than ten pixels within 40 of the label colour.
    for (int style : {0, 2, 3})
    {
        SCOPED_TRACE(style);
        knob.knobStyle = style;
        knob.showEndLabels = true;
        const auto with = render(knob, lnf, 300, 300);
        knob.showEndLabels = false;
        const auto without = render(knob, lnf, 300, 300);
        EXPECT_FALSE(sameImages(with, without));
        int magenta = 0;
        // Only rows 150 to 299 are scanned, the half below the knob where the end labels sit.
        for (int y = 150; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                magenta += colourDistance(with.getPixelAt(x, y), juce::Colour(0xffff00ff)) < 40;
        EXPECT_GT(magenta, 10);
    }
}

TEST_F(KnobPainting, Style3ShowsTheValueRoundedAsText)
{
    // The number is drawn in the label text colour; compare the drawn value with
    // a knob that shows the rounded value directly.
    knob.knobStyle = 3;
    lnf.setColour(juce::Label::textColourId, juce::Colour(0xff00ff00));
    const auto drawn = [this](double value)
    {
        // dontSendNotification changes the value without notifying the knob's listeners.
        knob.setValue(value, juce::dontSendNotification);
        return render(knob, lnf, 300, 300);
    };
    // The puck moves with the position, so compare only the middle where the text is.
    const auto middle = [](const juce::Image& image) { return image.getClippedImage({80, 110, 140, 85}); };
    // 49.5 rounds up to 50, so its text region must match that of 50 exactly, while 49.49 rounds
    // to 49 and must differ. createCopy turns the clipped sub-images into standalone images before
    // they are compared.
    EXPECT_TRUE(sameImages(middle(drawn(49.5)).createCopy(), middle(drawn(50.0)).createCopy()));
    EXPECT_FALSE(sameImages(middle(drawn(49.49)).createCopy(), middle(drawn(50.0)).createCopy()));
}

TEST_F(KnobPainting, Style2LabelsEndAtTheFirstDotAndBeginAtTheLast)
{
    const juce::Colour labelColour(0xffff00ff);
    lnf.setColour(LookAndFeel::knobLabelColourId, labelColour);
    knob.knobStyle = 2;
    const int w = 400, h = 300;
    const auto image = render(knob, lnf, w, h);

    // Same geometry the painter uses: S is the box height and the centre lies 0.53·S below the box
    // top.
    const auto box = Vantor::KnobGeometry::knobBox(0, 0, w, h);
    const float S = box.getHeight();
    const juce::Point<float> centre(box.getCentreX(), box.getY() + 0.53f * S);
    const auto params = knob.getRotaryParameters();
    // Dots 0 and 20 are the two ends of a ring with 10 dots per side.
    const auto first =
        Vantor::KnobGeometry::style2DotCentre(centre, S, 0, 10, params.startAngleRadians, params.endAngleRadians)
            .toInt();
    const auto last =
        Vantor::KnobGeometry::style2DotCentre(centre, S, 20, 10, params.startAngleRadians, params.endAngleRadians)
            .toInt();
    // Label ink below the dots, split at each anchor's x.
    int offLeft = 0, offRight = 0, maxLeft = 0, maxRight = 0;
    // Starting two rows below the first dot, label-coloured pixels are counted in the left half on
    // either side of the first dot's x, and in the right half on either side of the last dot's x.
    for (int y = first.y + 2; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (colourDistance(image.getPixelAt(x, y), labelColour) > 60)
                continue;
            if (x < w / 2)
                (x <= first.x ? offLeft : offRight)++;
            else
                (x >= last.x ? maxRight : maxLeft)++;
        }
    // Each label must have more than 20 pixels of ink on its own side of its anchor dot.
    EXPECT_GT(offLeft, 20);
    EXPECT_GT(maxRight, 20);
    EXPECT_LE(offRight, 2); // anti-aliasing at the edge at most
    EXPECT_LE(maxLeft, 2);
}

} // namespace
