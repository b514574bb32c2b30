// For the window manager's benchmarks: threads of this process with a window and a message loop,
// among them one with a focused top-level window that counts the WM_CHAR messages it receives.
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

// A thread of this process with a message queue and one window of its own class, its message loop
// running for as long as this lives.
class WindowThread {
public:
    struct Window {
        const char* class_name;
        PFNWP proc;
        HWND parent = HWND_DESKTOP; // HWND_OBJECT: a window that the desktop never sees
        const char* title = nullptr;
        ULONG style = 0;
        SHORT cx = 0, cy = 0;
        bool focus = false;
    };
    explicit WindowThread(const Window& w)
    {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, w, &made] {
            hab_ = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab_, 0);
            WinRegisterClass(hab_, const_cast<PSZ>(w.class_name), w.proc, 0, 0);
            HWND hwnd = WinCreateWindow(w.parent, const_cast<PSZ>(w.class_name), const_cast<PSZ>(w.title), w.style, 0, 0,
                                        w.cx, w.cy, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
            if (w.focus)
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
    ~WindowThread()
    {
        WinPostMsg(hwnd_, WM_QUIT, nullptr, nullptr);
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    HWND hwnd() const { return hwnd_; }
    HAB hab() const { return hab_; }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
    HAB hab_ = 0;
};

// A focused top-level window that counts its WM_CHARs, and a system input hook set from the
// caller's thread.
class FocusedWindow {
public:
    HWND hwnd() const { return window_.hwnd(); }
    HAB hab() const { return window_.hab(); }

    // Installs a system input hook from a module loaded by name (once); from this thread, as a
    // program would.
    bool SetHook(const char* module, const char* entry) { return hook_.Set(module, entry); }
    void ReleaseHook() { hook_.Release(); }

private:
    class Hook {
    public:
        // Before the desktop that the caller started goes: an anchor block still open then would
        // end the program with the desktop's status.
        ~Hook()
        {
            if (hab_)
                WinTerminate(hab_);
            if (module_)
                DosFreeModule(module_);
        }
        bool Set(const char* module, const char* entry)
        {
            if (!module_) {
                hab_ = WinInitialize(0);
                if (DosLoadModule(nullptr, 0, const_cast<PSZ>(module), &module_) != 0 ||
                    DosGetProcAddr(module_, const_cast<PSZ>(entry), &entry_) != 0)
                    return false;
            }
            return WinSetHook(hab_, NULLHANDLE, HK_INPUT, entry_, module_);
        }
        void Release() { WinReleaseHook(hab_, NULLHANDLE, HK_INPUT, entry_, module_); }

    private:
        HAB hab_ = 0;
        HMODULE module_ = 0;
        PFN entry_ = nullptr;
    };
    // The window's thread ends first.
    Hook hook_;
    WindowThread window_{{"Counting", CountingProc, HWND_DESKTOP, "Bench", WS_VISIBLE, 100, 100, true}};
};

} // namespace pm::bench
