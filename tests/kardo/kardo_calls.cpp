// Preloaded into kardo by its tests: records, in order, the calls of the program's own code that
// show what a person cannot see (a message box's owner and style, the menu attributes the reader
// sets, the requests it is posted), one a line in the file named by $PM_CALL_LOG, then hands each
// call on. Calls that the platform's libraries make among themselves are left out.
#include <pm/win.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// One write per line, so that the lines of the two threads never mix.
void Record(const std::string& line)
{
    const char* log = std::getenv("PM_CALL_LOG");
    if (!log)
        return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

std::string Hex(unsigned long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", value);
    return text;
}

template <typename F> F Next(const char* name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" USHORT WinMessageBox(HWND hwndParent, HWND hwndOwner, PSZ pszText, PSZ pszCaption, USHORT idWindow,
                                USHORT flStyle)
{
    static auto next = Next<USHORT (*)(HWND, HWND, PSZ, PSZ, USHORT, USHORT)>("WinMessageBox");
    const bool mine = CalledByProgram(__builtin_return_address(0));
    if (mine)
        Record("WinMessageBox parent=" + Hex(hwndParent) + " owner=" + Hex(hwndOwner) + " id=" +
               std::to_string(idWindow) + " style=" + Hex(flStyle) + " caption=" + pszCaption + " text=" + pszText);
    const USHORT answer = next(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    if (mine)
        Record("answer " + std::to_string(answer));
    return answer;
}

// The program's own messages: the menu attributes, Clear and the load-finished message. Not the
// insertions, which come once per byte, nor the system's messages, which the platform's window
// procedures may send in a tail call from the program's message loop.
extern "C" MRESULT WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    static auto next = Next<MRESULT (*)(HWND, USHORT, MPARAM, MPARAM)>("WinSendMsg");
    const bool own = msg == MM_SETITEMATTR || msg == MLM_DELETE || msg >= WM_USER;
    if (own && CalledByProgram(__builtin_return_address(0)))
        Record("WinSendMsg " + Hex(msg) + " " + Hex(LONGFROMMP(mp1)) + " " + Hex(LONGFROMMP(mp2)));
    return next(hwnd, msg, mp1, mp2);
}

extern "C" BOOL WinPostQueueMsg(HMQ hmq, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    static auto next = Next<BOOL (*)(HMQ, USHORT, MPARAM, MPARAM)>("WinPostQueueMsg");
    if (CalledByProgram(__builtin_return_address(0)))
        Record("WinPostQueueMsg " + Hex(msg));
    return next(hmq, msg, mp1, mp2);
}
