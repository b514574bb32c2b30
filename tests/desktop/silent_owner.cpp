// An X client that takes a selection (CLIPBOARD, or the one named by its argument) and never
// answers a request for it: a hung owner, for the tests of the session's clipboard. It says
// "owner" once it holds the selection and "request" as each request comes; on each line of
// standard input it answers "requests N" (how many came) and "holds yes" or "holds no" (whether it
// still owns the selection). It ends at the end of its input.
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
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
    const Atom selection = XInternAtom(display, argc > 1 ? argv[1] : "CLIPBOARD", False);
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
            if (e.type == SelectionRequest) {
                ++requests;
                Say("request");
            }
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
