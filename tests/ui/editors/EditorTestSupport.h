#pragma once

// Helpers for the editor tests: find an editor's widgets, drive host
// parameters the way automation does, and read pixels of a rendering.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace uitest
{

// Direct children of `parent` of type T, in z-order (the order they were added).
template <typename T> std::vector<T*> childrenOfType(juce::Component& parent)
{
    std::vector<T*> found;
    for (auto* child : parent.getChildren())
        if (auto* t = dynamic_cast<T*>(child))
            found.push_back(t);
    return found;
}

// Sets a host parameter to a real value and notifies, as host automation does.
void automate(juce::AudioProcessor& processor, const juce::String& id, float realValue);

// Runs the message loop until `done` holds or the time is up; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 1000);

// Channel-wise distance of two colours (alpha ignored).
int colourDistance(juce::Colour a, juce::Colour b);

// How many pixels of `area` lie within `tolerance` of `colour`.
int countPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

} // namespace uitest
