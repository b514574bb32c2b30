/* Kernel services: shared segments, dynamic modules, the exit list, program start, threads. */
#ifndef PM_KERNEL_H
#define PM_KERNEL_H

#include <pm/base.h>

/* Error codes. */
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_NAME 123
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_INVALID_ORDINAL 182
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_FILENAME_EXCED_RANGE 206
/* This system's own code: the module has no resource of that type and id. */
#define ERROR_RESOURCE_NOT_FOUND 4096

/* DosExitList function codes; for EXLST_ADD the high byte is the order (lower runs first). */
#define EXLST_ADD 1
#define EXLST_REMOVE 2
#define EXLST_EXIT 3

/* Termination codes passed to exit-list routines. */
#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3

/* DosExecPgm flags. */
#define EXEC_SYNC 0
#define EXEC_ASYNC 1

/* DosSetPrty scopes and classes. */
#define PRTYS_PROCESS 0
#define PRTYS_PROCESSTREE 1
#define PRTYS_THREAD 2
#define PRTYC_NOCHANGE 0
#define PRTYC_IDLETIME 1
#define PRTYC_REGULAR 2

/* DosExit actions. */
#define EXIT_THREAD 0
#define EXIT_PROCESS 1

typedef struct _RESULTCODES {
    USHORT codeTerminate; /* EXEC_ASYNC: the child's process id, low 16 bits */
    USHORT codeResult;
} RESULTCODES, *PRESULTCODES;

typedef VOID (*PFNEXITLIST)(USHORT usTermCode);
typedef VOID (*PFNTHREAD)(VOID);

/* Variables that a module declares with PM_SHARED_DATA live in one instance for every process that
 * loads the module (its module definition says DATA SINGLE SHARED). They must hold no addresses. */
#define PM_SHARED_DATA __attribute__((section(".pmshared"), used))

PM_EXTERN_C_BEGIN

USHORT APIENTRY DosAllocShrSeg(USHORT cbSeg, PSZ pszSegName, PSEL psel);
USHORT APIENTRY DosGetShrSeg(PSZ pszSegName, PSEL psel);
USHORT APIENTRY DosFreeSeg(SEL sel);

/* The address of a selector's segment in this process; null for a selector it has no access to. */
PVOID APIENTRY PmSelectorBase(SEL sel);
#define MAKEP(sel, off) ((PVOID)((PBYTE)PmSelectorBase(sel) + (USHORT)(off)))

USHORT APIENTRY DosLoadModule(PSZ pszFailName, USHORT cbFailName, PSZ pszModName, PHMODULE phmod);
USHORT APIENTRY DosGetProcAddr(HMODULE hmod, PSZ pszProcName, PPFN ppfn);
USHORT APIENTRY DosFreeModule(HMODULE hmod);
/* The name of a loaded module, as DosLoadModule takes it (upper case, no folder, no extension). */
USHORT APIENTRY DosGetModName(HMODULE hmod, USHORT cbBuf, PCHAR pchBuf);
/* A copy of the resource of type idType and id idName of a loaded module, or of the program itself
 * for module handle 0, in a segment of this process; DosFreeSeg frees it. A resource may be longer
 * than 64 KiB: PmSelectorBase reaches all of it. */
USHORT APIENTRY DosGetResource(HMODULE hmod, USHORT idType, USHORT idName, PSEL psel);

/* The exit list runs once, at the process's first end: return from main, exit() or DosExit with
 * TC_EXIT, on the thread that ends the process; SIGTERM, SIGINT, SIGHUP or SIGQUIT with TC_KILLPROCESS,
 * on the platform's signal thread, after which the process ends by that signal. A routine may rely
 * on this:
 * - The routines run one after another on that one thread, lower order bytes first.
 * - For a signal, the program's other threads go on running meanwhile. The thread that added the
 *   first routine, and every thread started after that, never returns early from a wait because of
 *   the signal (an older thread may, once); a thread that ends the process waits for the list.
 *   A routine takes the locks it needs; it must not wait for another thread of the program, nor use
 *   what belongs to a thread (that thread's message queue or anchor block).
 * - Kernel services work. A window-manager call that concerns another thread's window waits for
 *   that thread, as any call across threads does.
 * - EXLST_EXIT hands on to the next routine and does not return. It unwinds the routine back to
 *   the list, as an exception would, and needs no exceptions in the program: code built with the
 *   host compilers' unwind tables (their default, also with -fno-exceptions) is enough.
 * SIGKILL runs no routine. A signal that the program handles or ignores before its first EXLST_ADD
 * stays the program's. */
USHORT APIENTRY DosExitList(USHORT fFnCode, PFNEXITLIST pfn);

USHORT APIENTRY DosExecPgm(PCHAR achFailName, SHORT cbFailName, USHORT fExecFlags, PSZ pszArgs,
                           PSZ pszEnv, PRESULTCODES prescResults, PSZ pszPgmName);

USHORT APIENTRY DosCreateThread(PFNTHREAD pfnFun, PTID ptidThread, PBYTE pbThrdStack);
USHORT APIENTRY DosSetPrty(USHORT usScope, USHORT fPrtyClass, SHORT sChange, USHORT id);
VOID APIENTRY DosExit(USHORT fTerminate, USHORT usExitCode);

PM_EXTERN_C_END

#endif
