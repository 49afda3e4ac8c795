#pragma once

// Mouse input for a hosted editor, sent as X events to whichever window lies
// under the point (the plug-in's own child window, usually), the way the X
// server delivers a user's clicks.

#include <juce_graphics/juce_graphics.h>

namespace Vantor::Host
{

// Left-button click at a point of the window, in its own coordinates.
void sendClick(void* nativeWindowHandle, juce::Point<int> at);

// Left-button click at a point of the screen (a pop-up menu, say).
void sendClickOnScreen(juce::Point<int> at);

// Moves the pointer without a click (null handle: screen coordinates).
void movePointer(void* nativeWindowHandle, juce::Point<int> at);

// Left-button press at `from`, moves in `steps` even steps to `to`, release there.
void sendDrag(void* nativeWindowHandle, juce::Point<int> from, juce::Point<int> to, int steps);

} // namespace Vantor::Host
