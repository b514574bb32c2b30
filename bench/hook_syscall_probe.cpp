// Calls the hook N times between two marker system calls, so that a system-call trace shows what the
// filled-cache path costs: hook_syscalls.sh counts the calls between the markers.
#include "hook_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    pm::bench::HookFixture fixture;
    pm::bench::HookProc volatile hook = fixture.hook;
    QMSG chr = pm::bench::NonMatchingChar();
    QMSG mouse = pm::bench::MouseMove();
    ::getppid(); // marker: start
    for (long i = 0; i < count; ++i) {
        hook(1, &chr, 0);
        hook(1, &mouse, 0);
    }
    ::getppid(); // marker: end
    std::printf("%ld hook calls\n", 2 * count);
    return 0;
}
