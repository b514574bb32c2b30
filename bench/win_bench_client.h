// For the window manager's benchmarks: a thread of this process with a focused top-level window
// that counts the WM_CHAR messages its procedure receives.
#pragma once

#include <pm/kernel.h>
#include <pm/win.h>

#include <time.h>

#include <atomic>
#include <future>
#include <thread>

namespace pm::bench {

inline std::atomic<long> g_chars{0};
inline std::atomic<long long> g_last_char_ns{0}; // CLOCK_MONOTONIC of the latest WM_CHAR

inline long long MonotonicNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline MRESULT EXPENTRY CountingProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR) {
        g_last_char_ns.store(MonotonicNs(), std::memory_order_relaxed);
        g_chars.fetch_add(1, std::memory_order_release);
        return MRFROMSHORT(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class FocusedWindow {
public:
    FocusedWindow()
    {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made] {
            hab_ = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab_, 0);
            WinRegisterClass(hab_, const_cast<PSZ>("Counting"), CountingProc, 0, 0);
            HWND hwnd = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Counting"), const_cast<PSZ>("Bench"), WS_VISIBLE,
                                        0, 0, 100, 100, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
            WinSetFocus(HWND_DESKTOP, hwnd);
            made.set_value(hwnd);
            QMSG q;
            while (WinGetMsg(hab_, &q, NULLHANDLE, 0, 0))
                WinDispatchMsg(hab_, &q);
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab_);
        });
        hwnd_ = ready.get();
    }
    // Before the desktop that the caller started goes: an anchor block still open then would end
    // the program with the desktop's status.
    ~FocusedWindow()
    {
        WinPostMsg(hwnd_, WM_QUIT, nullptr, nullptr);
        thread_.join();
        if (hook_hab_)
            WinTerminate(hook_hab_);
        if (module_)
            DosFreeModule(module_);
    }
    HWND hwnd() const { return hwnd_; }
    HAB hab() const { return hab_; }

    // Installs a system input hook from a module loaded by name (once); from this thread, as a
    // program would.
    bool SetHook(const char* module, const char* entry)
    {
        if (!module_) {
            hook_hab_ = WinInitialize(0);
            if (DosLoadModule(nullptr, 0, const_cast<PSZ>(module), &module_) != 0 ||
                DosGetProcAddr(module_, const_cast<PSZ>(entry), &entry_) != 0)
                return false;
        }
        return WinSetHook(hook_hab_, NULLHANDLE, HK_INPUT, entry_, module_);
    }
    void ReleaseHook() { WinReleaseHook(hook_hab_, NULLHANDLE, HK_INPUT, entry_, module_); }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
    HAB hab_ = 0;
    HAB hook_hab_ = 0;
    HMODULE module_ = 0;
    PFN entry_ = nullptr;
};

} // namespace pm::bench
