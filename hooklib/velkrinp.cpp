/* velkrinp: the input hook of the function-key launcher.
 *
 * The window manager calls GENERICHOOKPROC for every input message that any program reads, on the
 * thread that reads it. The first call caches the configured key character from the launch block;
 * a key-down of that function key starts the configured program through GENERICHOOKSTARTPROCESS.
 * Every message goes on unchanged: the hook always returns FALSE.
 *
 * The library shares nothing with the control program but the launch block, which it opens by name
 * and releases within each call, and it keeps nothing between calls but the key cache, which lives
 * in the one data instance that all processes share. */
#include <pm/kernel.h>
#include <pm/win.h>

#include <atomic>
#include <cstring>

extern "C" {

/* The cached key character; a blank means not read yet. Every writer stores the same byte, offset 1
 * of the one launch block, so no lock guards it. */
PM_SHARED_DATA BYTE BYTEKEYTOINTERCEPT = 0x20;
PM_SHARED_DATA CHAR SZSHAREDNAME[] = "\\SHAREMEM\\VELKRIN";

BOOL EXPENTRY GENERICHOOKSTARTPROCESS(HAB hab, PQMSG pqmsg, USHORT fs);

/* The hook lies on the path of every input message of every program, so its common path is kept
 * free of calls: the key load and the start are separate routines that it only jumps to. */
static BYTE KEYCACHE(void)
{
    return std::atomic_ref<BYTE>(BYTEKEYTOINTERCEPT).load(std::memory_order_relaxed);
}

__attribute__((noinline)) static BOOL STARTANDPASS(HAB hab, PQMSG pqmsg, USHORT fs)
{
    GENERICHOOKSTARTPROCESS(hab, pqmsg, fs);
    return FALSE;
}

static inline BOOL PASSMESSAGE(HAB hab, PQMSG pqmsg, USHORT fs)
{
    USHORT usKey;

    if (pqmsg->msg != WM_CHAR)
        return FALSE;
    if (SHORT1FROMMP(pqmsg->mp1) & KC_KEYUP)
        return FALSE;
    usKey = (USHORT)(SHORT2FROMMP(pqmsg->mp2) - VK_F1);
    if (usKey > 8)
        return FALSE;
    if (KEYCACHE() == (BYTE)('1' + usKey))
        return STARTANDPASS(hab, pqmsg, fs);
    return FALSE;
}

/* A block that cannot be opened leaves the cache blank, to be tried again on the next call. */
__attribute__((noinline)) static BOOL LOADKEYANDPASS(HAB hab, PQMSG pqmsg, USHORT fs)
{
    SEL selShared;

    if (DosGetShrSeg(SZSHAREDNAME, &selShared) == 0) {
        std::atomic_ref<BYTE>(BYTEKEYTOINTERCEPT).store(((PBYTE)MAKEP(selShared, 0))[1], std::memory_order_relaxed);
        DosFreeSeg(selShared);
    }
    return PASSMESSAGE(hab, pqmsg, fs);
}

BOOL EXPENTRY GENERICHOOKPROC(HAB hab, PQMSG pqmsg, USHORT fs)
{
    /* The key is loaded before the message is looked at, so that the very first call, whatever its
     * message, fills the cache. */
    if (KEYCACHE() == 0x20)
        return LOADKEYANDPASS(hab, pqmsg, fs);
    return PASSMESSAGE(hab, pqmsg, fs);
}

BOOL EXPENTRY GENERICHOOKSTARTPROCESS(HAB hab, PQMSG pqmsg, USHORT fs)
{
    SEL selShared;
    PCHAR pchBlock;
    USHORT usPath, usArgs;
    RESULTCODES rescResults;

    (void)hab;
    (void)pqmsg;
    (void)fs;
    /* No block, nothing to start. */
    if (DosGetShrSeg(SZSHAREDNAME, &selShared) != 0)
        return 1;
    pchBlock = (PCHAR)MAKEP(selShared, 0);
    usPath = (USHORT)(std::strlen(pchBlock) + 1);
    usArgs = (USHORT)(usPath + std::strlen(pchBlock + usPath) + 1);
    DosExecPgm(NULL, 0, EXEC_ASYNC, pchBlock + usArgs, NULL, &rescResults, pchBlock + usPath);
    /* Only now: the program path and the argument block handed to the start lie in the block. */
    DosFreeSeg(selShared);
    return 1;
}

} /* extern "C" */
