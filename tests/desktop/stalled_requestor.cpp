// An X client that asks for the CLIPBOARD selection's text as UTF-8 and stalls in the transfer: a
// requestor that stopped, for the tests of the session's clipboard. Once the owner's answer says
// it comes in parts, it takes the first part (so that the owner has begun) and no other. It says
// "part N" with that part's size, or "whole N" when the text came in one piece, or "refused"; it
// then waits for the end of its input.
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

// The property's bytes, deleted once read, which tells an owner in a transfer to go on.
std::string Take(Display* display, Window window, Atom property, Atom& type)
{
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string bytes;
    if (data) {
        bytes.assign(reinterpret_cast<const char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
        XFree(data);
    }
    return bytes;
}

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "stalled_requestor: no display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom property = XInternAtom(display, "STALLED", False), incr = XInternAtom(display, "INCR", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                      property, window, CurrentTime);
    XEvent e;
    do
        XNextEvent(display, &e);
    while (e.type != SelectionNotify);
    if (e.xselection.property == None) {
        Say("refused");
    } else {
        Atom type = None;
        const std::string first = Take(display, window, property, type);
        if (type != incr) {
            Say("whole " + std::to_string(first.size()));
        } else {
            // The deletion began the transfer: the first part comes as a new value.
            do
                XNextEvent(display, &e);
            while (e.type != PropertyNotify || e.xproperty.atom != property || e.xproperty.state != PropertyNewValue);
            Say("part " + std::to_string(Take(display, window, property, type).size()));
        }
    }
    char rest[256];
    while (::read(0, rest, sizeof rest) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
