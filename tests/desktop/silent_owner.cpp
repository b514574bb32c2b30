// An X client that takes the CLIPBOARD selection and never gives its text: a hung owner, for the
// tests of the session's clipboard. With --incr it starts each transfer in parts (the property
// says INCR, a million bytes) and never sends a part; otherwise it answers no request at all. It
// says "owner" once it holds the selection and "request" as each request comes; on each line of
// standard input it answers "requests N" (how many came) and "holds yes" or "holds no" (whether it
// still owns the selection). It ends at the end of its input.
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

} // namespace

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "silent_owner: no display\n");
        return 1;
    }
    const bool incr = argc > 1 && std::strcmp(argv[1], "--incr") == 0;
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    const Atom incr_type = XInternAtom(display, "INCR", False);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, window, CurrentTime);
    if (XGetSelectionOwner(display, selection) != window) {
        std::fprintf(stderr, "silent_owner: the selection was not given\n");
        return 1;
    }
    Say("owner");
    int requests = 0;
    std::string input;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type != SelectionRequest)
                continue;
            ++requests;
            if (incr) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                const long size = 1000000;
                XChangeProperty(display, r.requestor, r.property, incr_type, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                XEvent notify{};
                notify.xselection.type = SelectionNotify;
                notify.xselection.requestor = r.requestor;
                notify.xselection.selection = r.selection;
                notify.xselection.target = r.target;
                notify.xselection.property = r.property;
                notify.xselection.time = r.time;
                XSendEvent(display, r.requestor, False, NoEventMask, &notify);
                XFlush(display);
            }
            Say("request");
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents) {
            char chunk[256];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                if (chunk[i] == '\n') {
                    Say("requests " + std::to_string(requests));
                    Say(std::string("holds ") + (XGetSelectionOwner(display, selection) == window ? "yes" : "no"));
                }
        }
    }
    XCloseDisplay(display);
    return 0;
}
