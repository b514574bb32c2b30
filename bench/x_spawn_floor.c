/* The floor of any launcher fed by X events: a plain X client that starts a program with
 * posix_spawn on the KeyPress of F5, and reports the time it read the KeyPress of F6.
 * Usage: pm_x_spawn_floor PROGRAM; prints its window's id once the window is mapped. */
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    const char* fifo_path = getenv("PM_PROBE_FIFO");
    Display* display = XOpenDisplay(NULL);
    if (argc != 2 || !fifo_path || !display)
        return 1;
    const int fifo = open(fifo_path, O_WRONLY | O_CLOEXEC);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 700, 0, 50, 50, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    const KeyCode f5 = XKeysymToKeycode(display, XK_F5), f6 = XKeysymToKeycode(display, XK_F6);
    char* child_argv[] = {argv[1], NULL};
    for (;;) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == MapNotify) {
            printf("%lu\n", (unsigned long)window);
            fflush(stdout);
        } else if (e.type == KeyPress && e.xkey.keycode == f5) {
            pid_t pid;
            posix_spawn(&pid, argv[1], NULL, NULL, child_argv, environ);
        } else if (e.type == KeyPress && e.xkey.keycode == f6) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const long long ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
            if (write(fifo, &ns, sizeof ns) != sizeof ns)
                return 1;
        }
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
    }
}
