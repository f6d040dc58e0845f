/*
 * Sends one Scroll Lock press and release as synthetic X events through the XTest extension,
 * opening and closing its own display connection on each call.
 */
#include "platform/Keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdlib>

namespace Keyboard {

bool pressScrollLock()
{
    const char* display = std::getenv("DISPLAY");
    // XOpenDisplay(nullptr) uses $DISPLAY, so without it there is nothing to connect to.
    if (!display || !*display) return false;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    bool sent = false;
    int event = 0, error = 0, major = 0, minor = 0;
    KeyCode code = XKeysymToKeycode(dpy, XK_Scroll_Lock);
    if (code != 0 && XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
        sent = true;
    }
    XCloseDisplay(dpy);
    return sent;
}

} // namespace Keyboard
