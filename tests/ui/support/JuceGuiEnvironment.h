#pragma once

// JUCE's GUI classes need the framework initialised on the test thread, which
// then counts as the message thread. No display is needed as long as nothing
// is put on the desktop.

namespace uitest
{

// Runs the message loop briefly so that asynchronous notifications arrive.
void pumpMessages(int milliseconds = 20);

} // namespace uitest
