// Preloaded into kardo by its tests: records, in order, the calls of the program's own code that
// show what a person cannot see (a message box's owner and style, the menu attributes the reader
// sets, the requests it is posted, the data file's opening and closing with the reads between), one
// a line in the file named by $PM_CALL_LOG, then hands each call on. Calls that the platform's
// libraries make among themselves are left out.
//
// It also records when the reader first asks for a request ("reader waits for requests"): it has
// published its queue by then, so Open reaches it. And it sets what a test needs and the screen
// cannot: $PM_MLE_TEXT_LIMIT gives the program's edit field that text limit as it is made;
// $PM_READER_GATE names a file until whose existence the reader thread's first call of
// $PM_READER_GATE_AT (WinCreateMsgQueue or WinGetMsg) waits ("reader held at ..."), so that a test
// can act while the reader has no queue yet, or before it has taken any request;
// $PM_DATA_SWAP=fifo puts a FIFO in the data file's place as the program opens it, as another
// program could between any check the program makes and its opening; $PM_READER_NORMAL_CLASS=1
// keeps the reader out of the idle class (its DosSetPrty is not handed on), for a test of a long
// load whose time would otherwise be what every other process on the machine leaves over.
#include <pm/kernel.h>
#include <pm/win.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The address ranges of the program's loaded segments: the first object that the loader lists.
// Kept in a type with nothing to destroy, since the reader thread still calls in after main has
// returned and static objects are gone.
struct Ranges {
    std::uintptr_t start[16], end[16];
    int count = 0;
};

Ranges ProgramRanges()
{
    Ranges ranges;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* into = static_cast<Ranges*>(data);
            for (int i = 0; i < info->dlpi_phnum && into->count < 16; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    into->start[into->count] = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    into->end[into->count] = into->start[into->count] + info->dlpi_phdr[i].p_memsz;
                    ++into->count;
                }
            return 1; // the program alone
        },
        &ranges);
    return ranges;
}

bool CalledByProgram(void* return_address)
{
    static const Ranges ranges = ProgramRanges();
    const auto at = reinterpret_cast<std::uintptr_t>(return_address);
    for (int i = 0; i < ranges.count; ++i)
        if (at >= ranges.start[i] && at < ranges.end[i])
            return true;
    return false;
}

bool OnReaderThread() { return ::syscall(SYS_gettid) != ::getpid(); }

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

// The reader's first call of the gated function waits for the gate's file.
void PassGate(const char* function)
{
    static std::atomic<bool> passed{false};
    const char* gate = std::getenv("PM_READER_GATE");
    const char* at = std::getenv("PM_READER_GATE_AT");
    if (!gate || !at || std::strcmp(at, function) != 0 || !OnReaderThread() || passed.exchange(true))
        return;
    Record("reader held at " + std::string(function));
    while (::access(gate, F_OK) != 0)
        ::usleep(5000);
}

thread_local long t_reads = 0; // the program's reads on this thread since its last close

// Before the program's opening of path: the data file becomes a FIFO when the test asks for it.
void SwapIn(const char* path)
{
    const char* swap = std::getenv("PM_DATA_SWAP");
    if (!swap || std::strcmp(swap, "fifo") != 0 || std::strcmp(path, "kardo") != 0)
        return;
    ::unlink(path);
    ::mkfifo(path, 0600);
}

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

extern "C" HMQ WinCreateMsgQueue(HAB hab, SHORT cmsg)
{
    static auto next = Next<HMQ (*)(HAB, SHORT)>("WinCreateMsgQueue");
    if (CalledByProgram(__builtin_return_address(0)))
        PassGate("WinCreateMsgQueue");
    return next(hab, cmsg);
}

extern "C" BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast)
{
    static auto next = Next<BOOL (*)(HAB, PQMSG, HWND, USHORT, USHORT)>("WinGetMsg");
    static std::atomic<bool> asked{false};
    if (CalledByProgram(__builtin_return_address(0)) && OnReaderThread()) {
        PassGate("WinGetMsg");
        if (!asked.exchange(true))
            Record("reader waits for requests");
    }
    return next(hab, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast);
}

extern "C" USHORT DosSetPrty(USHORT usScope, USHORT fPrtyClass, SHORT sChange, USHORT id)
{
    static auto next = Next<USHORT (*)(USHORT, USHORT, SHORT, USHORT)>("DosSetPrty");
    const char* normal = std::getenv("PM_READER_NORMAL_CLASS");
    if (normal && std::strcmp(normal, "1") == 0 && CalledByProgram(__builtin_return_address(0))) {
        Record("reader kept in the normal class");
        return 0;
    }
    return next(usScope, fPrtyClass, sChange, id);
}

// The edit field, with the text limit that the test asks for.
extern "C" HWND WinCreateWindow(HWND hwndParent, PSZ pszClass, PSZ pszName, ULONG flStyle, SHORT x, SHORT y,
                                SHORT cx, SHORT cy, HWND hwndOwner, HWND hwndInsertBehind, USHORT id, PVOID pCtlData,
                                PVOID pPresParams)
{
    static auto next = Next<HWND (*)(HWND, PSZ, PSZ, ULONG, SHORT, SHORT, SHORT, SHORT, HWND, HWND, USHORT, PVOID,
                                     PVOID)>("WinCreateWindow");
    static auto send = Next<MRESULT (*)(HWND, USHORT, MPARAM, MPARAM)>("WinSendMsg");
    const HWND hwnd =
        next(hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, hwndInsertBehind, id, pCtlData, pPresParams);
    const char* limit = std::getenv("PM_MLE_TEXT_LIMIT");
    if (hwnd && limit && pszClass == WC_MLE && CalledByProgram(__builtin_return_address(0)))
        send(hwnd, MLM_SETTEXTLIMIT, MPFROMLONG(std::atol(limit)), MPFROMLONG(0));
    return hwnd;
}

// The data file's opening: by name, and as a stream on what was opened.
extern "C" FILE* fopen(const char* path, const char* mode)
{
    static auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    const bool mine = CalledByProgram(__builtin_return_address(0));
    if (mine)
        SwapIn(path);
    FILE* file = next(path, mode);
    if (mine) {
        t_reads = 0;
        Record("fopen " + std::string(path) + " " + mode + (file ? "" : " failed"));
    }
    return file;
}

namespace {
using OpenCall = int (*)(const char*, int, ...);

bool TakesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

int Open(OpenCall next, void* return_address, const char* path, int flags, mode_t mode)
{
    const bool mine = CalledByProgram(return_address);
    if (mine)
        SwapIn(path);
    const int fd = next(path, flags, mode);
    if (mine) {
        t_reads = 0;
        Record("open " + std::string(path) + ((flags & O_NONBLOCK) ? " nonblocking" : "") + (fd < 0 ? " failed" : ""));
    }
    return fd;
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static auto next = Next<OpenCall>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = TakesMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return Open(next, __builtin_return_address(0), path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static auto next = Next<OpenCall>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = TakesMode(flags) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return Open(next, __builtin_return_address(0), path, flags, mode);
}

extern "C" FILE* fdopen(int fd, const char* mode)
{
    static auto next = Next<FILE* (*)(int, const char*)>("fdopen");
    FILE* file = next(fd, mode);
    if (CalledByProgram(__builtin_return_address(0)))
        Record("fdopen " + std::string(mode) + (file ? "" : " failed"));
    return file;
}

extern "C" int getc(FILE* stream)
{
    static auto next = Next<int (*)(FILE*)>("getc");
    if (CalledByProgram(__builtin_return_address(0)))
        ++t_reads;
    return next(stream);
}

extern "C" int fclose(FILE* stream)
{
    static auto next = Next<int (*)(FILE*)>("fclose");
    if (CalledByProgram(__builtin_return_address(0))) {
        Record("fclose after " + std::to_string(t_reads) + " reads");
        t_reads = 0;
    }
    return next(stream);
}
