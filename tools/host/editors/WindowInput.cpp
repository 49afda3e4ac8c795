#include "WindowInput.h"

#include <X11/Xlib.h>

namespace Vantor::Host
{

namespace
{
// The deepest window under a point of `top`, and the point in its coordinates.
::Window windowUnder(Display* display, ::Window top, juce::Point<int> at, int& x, int& y)
{
    ::Window current = top;
    x = at.x;
    y = at.y;
    for (;;)
    {
        ::Window child = 0, unused = 0;
        int cx = 0, cy = 0;
        // Translating a window's point to itself names its mapped child under the point.
        if (!XTranslateCoordinates(display, current, current, x, y, &cx, &cy, &child) || child == 0)
            return current;
        XTranslateCoordinates(display, current, child, x, y, &cx, &cy, &unused);
        current = child;
        x = cx;
        y = cy;
    }
}

class Pointer
{
  public:
    // A null handle means the whole screen.
    explicit Pointer(void* handle) : display(XOpenDisplay(nullptr))
    {
        if (handle != nullptr)
            top = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(handle));
        else if (display != nullptr)
            top = DefaultRootWindow(display);
    }
    ~Pointer()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    void button(int type, juce::Point<int> at, unsigned int state)
    {
        if (display == nullptr)
            return;
        int x = 0, y = 0;
        const ::Window target = windowUnder(display, top, at, x, y);
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        rootPosition(at, event.xbutton.x_root, event.xbutton.y_root);
        event.xbutton.state = state;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush(display);
    }

    void motion(juce::Point<int> at, unsigned int state)
    {
        if (display == nullptr)
            return;
        int x = 0, y = 0;
        const ::Window target = windowUnder(display, top, at, x, y);
        XEvent event{};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = display;
        event.xmotion.window = target;
        event.xmotion.root = DefaultRootWindow(display);
        event.xmotion.time = CurrentTime;
        event.xmotion.x = x;
        event.xmotion.y = y;
        rootPosition(at, event.xmotion.x_root, event.xmotion.y_root);
        event.xmotion.state = state;
        event.xmotion.same_screen = True;
        XSendEvent(display, target, True, ButtonMotionMask | PointerMotionMask, &event);
        XFlush(display);
    }

    // Moves the real pointer there: JUCE's menus follow the pointer by asking
    // the server where it is, not by events.
    void warp(juce::Point<int> at)
    {
        if (display == nullptr)
            return;
        XWarpPointer(display, 0, top, 0, 0, 0, 0, at.x, at.y);
        XFlush(display);
    }

    // Gives the window under the point the keyboard focus, as a click-to-focus
    // window manager would. JUCE closes pop-up menus of a process that has no
    // focus, and a bare X server gives none.
    void focus(juce::Point<int> at)
    {
        if (display == nullptr)
            return;
        int x = 0, y = 0;
        XSetInputFocus(display, windowUnder(display, top, at, x, y), RevertToParent, CurrentTime);
        XFlush(display);
    }

  private:
    void rootPosition(juce::Point<int> at, int& rx, int& ry)
    {
        ::Window child = 0;
        XTranslateCoordinates(display, top, DefaultRootWindow(display), at.x, at.y, &rx, &ry, &child);
    }

    Display* display;
    ::Window top = 0;
};
} // namespace

void sendClick(void* handle, juce::Point<int> at)
{
    Pointer pointer(handle);
    pointer.warp(at);
    pointer.focus(at);
    pointer.button(ButtonPress, at, 0);
    pointer.button(ButtonRelease, at, Button1Mask);
}

void sendClickOnScreen(juce::Point<int> at)
{
    sendClick(nullptr, at);
}

void movePointer(void* handle, juce::Point<int> at)
{
    Pointer pointer(handle);
    pointer.warp(at);
    pointer.motion(at, 0);
}

void sendDrag(void* handle, juce::Point<int> from, juce::Point<int> to, int steps)
{
    Pointer pointer(handle);
    pointer.warp(from);
    pointer.button(ButtonPress, from, 0);
    for (int i = 1; i <= steps; ++i)
    {
        pointer.warp(from + (to - from) * i / steps);
        pointer.motion(from + (to - from) * i / steps, Button1Mask);
    }
    pointer.button(ButtonRelease, to, Button1Mask);
}

} // namespace Vantor::Host
