/*
 * Helpers for editor tests: setting a parameter as a host would, running the JUCE message loop
 * until a condition holds, and counting the pixels near a colour in a rendered image.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

namespace uitest
{

// Finds the ranged parameter by ID, converts the real value into its 0 to 1 range and sets it with
// host notification; if nothing matches, a test failure is recorded.
void automate(juce::AudioProcessor& processor, const juce::String& id, float realValue)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            ranged != nullptr && ranged->getParameterID() == id)
        {
            ranged->setValueNotifyingHost(ranged->convertTo0to1(realValue));
            return;
        }
    ADD_FAILURE() << "no parameter " << id;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    // done is checked once more after the loop, so a condition met during the last dispatch still
    // counts as success.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

// Sum of the absolute channel differences with alpha ignored: 0 for equal colours, up to 765 for
// black against white.
int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue());
}

int countPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    // Clipping to the image keeps getPixelAt within bounds; an area wholly outside the image
    // counts 0.
    const auto clipped = area.getIntersection(image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            n += colourDistance(image.getPixelAt(x, y), colour) <= tolerance;
    return n;
}

} // namespace uitest
