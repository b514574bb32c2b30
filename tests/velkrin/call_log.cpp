// Preloaded into velkrin by its tests: records, in order, every platform call that the program's own
// code makes (calls that the platform's libraries make among themselves are left out), one name a
// line in the file named by $PM_CALL_LOG, then hands the call on.
#include <pm/kernel.h>
#include <pm/win.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The program is the head of the list of loaded objects.
bool CalledByProgram(void* return_address)
{
    Dl_info info{};
    link_map* map = nullptr;
    return ::dladdr1(return_address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map &&
           map->l_prev == nullptr;
}

void Record(void* return_address, const char* name, const std::string& detail = {})
{
    const char* log = std::getenv("PM_CALL_LOG");
    if (!log || !CalledByProgram(return_address))
        return;
    const std::string line = name + (detail.empty() ? "" : " " + detail) + "\n";
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

template <typename F> F Next(const char* name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

} // namespace

#define PASS_ON(ret, name, params, args, detail)                                                       \
    extern "C" ret name params                                                                          \
    {                                                                                                   \
        Record(__builtin_return_address(0), #name, detail);                                             \
        static auto next = Next<ret(*) params>(#name);                                                  \
        return next args;                                                                               \
    }

PASS_ON(USHORT, DosAllocShrSeg, (USHORT cb, PSZ name, PSEL psel), (cb, name, psel), std::to_string(cb))
PASS_ON(HAB, WinInitialize, (USHORT fs), (fs), {})
PASS_ON(HMQ, WinCreateMsgQueue, (HAB hab, SHORT cmsg), (hab, cmsg), {})
// The program's exit routine ends with EXLST_EXIT, which may be a tail call: the routine's own
// address tells whose call it is.
extern "C" USHORT DosExitList(USHORT code, PFNEXITLIST pfn)
{
    Record(code == EXLST_EXIT ? reinterpret_cast<void*>(pfn) : __builtin_return_address(0), "DosExitList",
           std::to_string(code));
    static auto next = Next<USHORT (*)(USHORT, PFNEXITLIST)>("DosExitList");
    return next(code, pfn);
}
PASS_ON(USHORT, DosLoadModule, (PSZ fail, USHORT cb, PSZ name, PHMODULE phmod), (fail, cb, name, phmod), name)
PASS_ON(USHORT, DosGetProcAddr, (HMODULE hmod, PSZ name, PPFN ppfn), (hmod, name, ppfn), name)
PASS_ON(BOOL, WinSetHook, (HAB hab, HMQ hmq, SHORT i, PFN pfn, HMODULE hmod), (hab, hmq, i, pfn, hmod), {})
PASS_ON(BOOL, WinReleaseHook, (HAB hab, HMQ hmq, SHORT i, PFN pfn, HMODULE hmod), (hab, hmq, i, pfn, hmod), {})
PASS_ON(BOOL, WinRegisterClass, (HAB hab, PSZ name, PFNWP pfn, ULONG fl, USHORT cb), (hab, name, pfn, fl, cb), name)
PASS_ON(HWND, WinLoadDlg, (HWND p, HWND o, PFNWP pfn, HMODULE hmod, USHORT id, PVOID cp), (p, o, pfn, hmod, id, cp),
        std::to_string(id))
PASS_ON(HWND, WinQueryWindow, (HWND hwnd, SHORT cmd, BOOL fl), (hwnd, cmd, fl), {})
PASS_ON(BOOL, WinSetWindowText, (HWND hwnd, PSZ text), (hwnd, text), text)
PASS_ON(HWND, WinWindowFromID, (HWND hwnd, USHORT id), (hwnd, id), std::to_string(id))
PASS_ON(HPOINTER, WinQuerySysPointer, (HWND d, SHORT i, BOOL f), (d, i, f), {})
PASS_ON(MRESULT, WinSendMsg, (HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2), (hwnd, msg, mp1, mp2),
        std::to_string(msg))
PASS_ON(BOOL, WinDestroyWindow, (HWND hwnd), (hwnd), {})
PASS_ON(BOOL, WinDestroyMsgQueue, (HMQ hmq), (hmq), {})
PASS_ON(BOOL, WinTerminate, (HAB hab), (hab), {})
PASS_ON(USHORT, DosFreeModule, (HMODULE hmod), (hmod), {})
PASS_ON(USHORT, DosFreeSeg, (SEL sel), (sel), {})
