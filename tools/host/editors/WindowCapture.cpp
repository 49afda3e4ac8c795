/*
 * Reads what the X server shows into JUCE RGB images, either for one window given by its native
 * handle or for the root window, which is the whole screen. Each public capture call opens its own
 * display connection, captures, and closes the connection again, so it never shares a connection
 * with JUCE. The file-local capture fetches a ZPixmap of a viewable window and converts each pixel
 * through the image's red, green and blue masks. prepareXlibForTests enables Xlib threading and
 * installs an error handler that logs errors instead of exiting, so it must run before JUCE opens
 * its display.
 */
#include "WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <set>
#include <utility>

namespace Vantor::Host
{

namespace
{
int reportXError(Display*, XErrorEvent* event)
{
    // A bare Xvfb has no window manager; some requests of JUCE fail there
    // harmlessly (BadAtom on WM_PROTOCOLS, for one). Each kind is told once.
    static std::set<std::pair<int, int>> seen;
    // insert only succeeds for a new (error, request) pair, so repeats print nothing; returning 0
    // lets the program carry on.
    if (seen.insert({event->error_code, event->request_code}).second)
        std::fprintf(stderr, "X error %d (request %d) ignored\n", event->error_code, event->request_code);
    return 0;
}

// Position of the lowest set bit of a colour mask, and its width.
void maskShift(unsigned long mask, int& shift, int& bits)
{
    shift = 0;
    bits = 0;
    // The mask != 0 test keeps a zero mask from looping forever; for mask 0xf800 this leaves shift
    // 11, then bits 5.
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    while ((mask & 1) != 0)
    {
        mask >>= 1;
        ++bits;
    }
}

juce::uint8 channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0, bits = 0;
    maskShift(mask, shift, bits);
    // A channel absent from the visual reads as 0 instead of dividing by zero below.
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel & mask) >> shift;
    // Stretches the field to 0..255, e.g. a 5-bit value of 16 gives 16 * 255 / 31 = 131, and 31
    // gives 255.
    return static_cast<juce::uint8>(value * 255 / ((1ul << bits) - 1));
}

juce::Image capture(Display* display, ::Window window)
{
    XWindowAttributes attributes{};
    juce::Image result;
    // An unmapped window, or one whose attributes cannot be read, yields an invalid image, which
    // captureWhen treats as not ready yet.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
    {
        if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap))
        {
            // No clearing is needed, since the loop below writes every pixel.
            result = juce::Image(juce::Image::RGB, attributes.width, attributes.height, false);
            juce::Image::BitmapData pixels(result, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const unsigned long p = XGetPixel(image, x, y);
                    pixels.setPixelColour(x, y,
                                          juce::Colour(channel(p, image->red_mask), channel(p, image->green_mask),
                                                       channel(p, image->blue_mask)));
                }
            XDestroyImage(image);
        }
    }
    return result;
}
} // namespace

void prepareXlibForTests()
{
    XInitThreads();
    XSetErrorHandler(reportXError);
}

bool haveDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

juce::Image captureWindow(void* nativeWindowHandle)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    juce::Image result;
    if (nativeWindowHandle != nullptr)
        result =
            capture(display, static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindowHandle)));
    XCloseDisplay(display);
    return result;
}

juce::Image captureScreen()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    juce::Image result = capture(display, DefaultRootWindow(display));
    XCloseDisplay(display);
    return result;
}

} // namespace Vantor::Host
