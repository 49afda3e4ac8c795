#pragma once

// Reading what an X window shows. A hosted editor draws into its own child X
// window, so a JUCE snapshot of the host component stays grey: the pixels have
// to come from the X server.

#include <juce_graphics/juce_graphics.h>

namespace Vantor::Host
{

// Makes Xlib safe for JUCE's threads and turns X errors into messages instead
// of exits. Call before JUCE opens its display.
void prepareXlibForTests();

// True when an X display can be opened.
bool haveDisplay();

// The window's current contents (children included), or an invalid image.
juce::Image captureWindow(void* nativeWindowHandle);

// The whole screen, pop-up menus included.
juce::Image captureScreen();

} // namespace Vantor::Host
