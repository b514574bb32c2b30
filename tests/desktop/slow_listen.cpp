// Preloaded into pmdesk by a test: a listen() that takes its time, so that a socket bound but not yet
// listening would stay in sight long enough for the test to try it.
#include <dlfcn.h>
#include <time.h>

extern "C" int listen(int fd, int backlog)
{
    using Listen = int (*)(int, int);
    static const auto next = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
    const timespec pause{1, 0};
    ::nanosleep(&pause, nullptr);
    return next(fd, backlog);
}
