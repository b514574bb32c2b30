// Hooks for tests and benchmarks: one that reports each key message on standard output, one that
// reports its window and whole fields too, one that only passes messages on, and one that starts
// a program on F5 as the launcher's hook does.
#include <pm/kernel.h>
#include <pm/win.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {

BOOL EXPENTRY TESTHOOKPROC(HAB, PQMSG pqmsg, USHORT)
{
    if (pqmsg->msg == WM_CHAR)
        dprintf(1, "hook %d %u %u\n", static_cast<int>(getpid()), SHORT2FROMMP(pqmsg->mp2),
                (SHORT1FROMMP(pqmsg->mp1) & KC_KEYUP) ? 1u : 0u);
    return FALSE;
}

// "keyhook HWND FS VK CH X Y", and TRUE, which takes back nothing of a key of no window.
BOOL EXPENTRY KEYLOGHOOKPROC(HAB, PQMSG pqmsg, USHORT)
{
    if (pqmsg->msg != WM_CHAR)
        return FALSE;
    dprintf(1, "keyhook %lu %u %u %u %ld %ld\n", static_cast<unsigned long>(pqmsg->hwnd), SHORT1FROMMP(pqmsg->mp1),
            SHORT2FROMMP(pqmsg->mp2), SHORT1FROMMP(pqmsg->mp2), static_cast<long>(pqmsg->ptl.x),
            static_cast<long>(pqmsg->ptl.y));
    return pqmsg->hwnd == NULLHANDLE;
}

BOOL EXPENTRY PASSHOOKPROC(HAB, PQMSG pqmsg, USHORT)
{
    // Looks at the message as a real hook does, and passes it on.
    return pqmsg->msg == WM_NULL && SHORT2FROMMP(pqmsg->mp2) == 0xFFFF;
}

// Starts $PM_TEST_SPAWN on every key-down of F5.
BOOL EXPENTRY SPAWNHOOKPROC(HAB, PQMSG pqmsg, USHORT)
{
    if (pqmsg->msg != WM_CHAR || (SHORT1FROMMP(pqmsg->mp1) & KC_KEYUP) || SHORT2FROMMP(pqmsg->mp2) != VK_F5)
        return FALSE;
    const char* program = getenv("PM_TEST_SPAWN");
    if (!program)
        return FALSE;
    char args[512];
    const int n = snprintf(args, sizeof args - 1, "%s", program);
    args[n + 1] = '\0';
    RESULTCODES results;
    DosExecPgm(nullptr, 0, EXEC_ASYNC, args, nullptr, &results, const_cast<PSZ>(program));
    return FALSE;
}

} // extern "C"
