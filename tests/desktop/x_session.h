// A private X session for the tests and benchmarks of the seamless desktop: Xvfb, a session bus of
// its own, and a window manager (openbox, or xfwm4, which needs the bus for its settings) that
// manages windows; and the session's own tools to look at it (wmctrl, xprop, xwininfo).
#pragma once

#include "desktop_fixture.h"
#include "test_process.h"
#include "x_display.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace pm::test {

// Whether a window manager has said that it runs (_NET_SUPPORTING_WM_CHECK on the root).
bool WindowManagerRuns(Display* x);
// The window manager takes a window that maps itself: a probe of the test's own is reparented
// into a frame. Openbox says it runs before it manages what maps meanwhile, and may never manage
// that window, where pmdesk would wait for its window to be shown for ever.
bool WindowManagerManages(Display* x);

enum class WindowManager { kOpenbox, kXfwm4 };
const char* Name(WindowManager wm);
inline void PrintTo(WindowManager wm, std::ostream* out) { *out << Name(wm); }
// Whether this machine has the X server, the bus, the window manager and the tools the tests use.
bool HaveSession(WindowManager wm);

// Xvfb, a session bus and the window manager, once it manages windows; all ended with the object.
// Everything started meanwhile (pmdesk, the programs, the tools) is on this display and this bus,
// with settings folders of the session's own.
class XSession {
public:
    explicit XSession(WindowManager wm, const std::string& screen = "1024x768x24");
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return ok_; }
    Display* display() const { return x_; }
    pid_t server_pid() const { return display_.pid(); }

private:
    ScopedTempDir home_;
    ScopedEnv config_, cache_, data_, no_accessibility_;
    VirtualDisplay display_;
    std::unique_ptr<TestProcess> bus_;
    std::unique_ptr<ScopedEnv> bus_address_;
    Display* x_ = nullptr;
    std::unique_ptr<TestProcess> wm_;
    bool ok_ = false;
};

// ---- The session's tools ----

// A window that `wmctrl -lp` lists: the windows the window manager manages.
struct ManagedWindow {
    unsigned long id = 0;
    long pid = 0; // 0 where the window has no _NET_WM_PID
    std::string title;
};
std::vector<ManagedWindow> WmctrlList();
// The managed window titled title, once the window manager lists it.
std::optional<ManagedWindow> AwaitManaged(const std::string& title);

std::string Hex(unsigned long id);
// What `xprop -id` says of one property: "NAME(TYPE) = VALUE", or "NAME(TYPE):" and lines of
// fields, or "NAME:  not found.".
std::string Xprop(unsigned long id, const std::string& property);
// A property that names a window ("window id # 0x..."), of a window or of the root: that window, or 0.
unsigned long XpropWindow(unsigned long id, const std::string& property, bool root = false);
// The window manager's active window (the root's _NET_ACTIVE_WINDOW), or 0.
unsigned long ActiveWindow();
// The pid a window carries (_NET_WM_PID), or 0.
long WindowPid(unsigned long id);

// What `xwininfo -id` says of a window.
struct WindowInfo {
    bool found = false;
    int x = 0, y = 0, cx = 0, cy = 0; // absolute, on the root
    bool viewable = false;
    bool override_redirect = false;
};
WindowInfo Xwininfo(unsigned long id);
// The root's children, top first (`xwininfo -root -children`): the window manager's frames and
// override-redirect windows.
std::vector<unsigned long> RootChildren();

} // namespace pm::test
