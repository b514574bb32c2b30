/* A plain X program of the session: one window that takes the focus and logs its keys.
 * Prints "window ID" once the window is mapped, then "press NAME" and "release NAME" (the keysym's
 * name) for each key it gets. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (!display)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 200, 100, 0, 0, 0);
    XStoreName(display, window, "key logger");
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == MapNotify) {
            printf("window %lu\n", (unsigned long)window);
        } else if (e.type == KeyPress || e.type == KeyRelease) {
            const KeySym sym = XLookupKeysym(&e.xkey, 0);
            const char* name = XKeysymToString(sym);
            printf("%s %s\n", e.type == KeyPress ? "press" : "release", name ? name : "?");
        }
        fflush(stdout);
    }
}
