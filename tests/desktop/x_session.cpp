#include "x_session.h"

#include "desktop_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace pm::test {

bool WindowManagerRuns(Display* x)
{
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    return found;
}

bool WindowManagerManages(Display* x)
{
    if (!WindowManagerRuns(x))
        return false;
    const Window root = DefaultRootWindow(x);
    const Window probe = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(x, probe);
    XSync(x, False);
    bool managed = false;
    for (int i = 0; i < 100 && !managed; ++i) {
        Window at_root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, probe, &at_root, &parent, &children, &count))
            managed = parent != root;
        if (children)
            XFree(children);
        if (!managed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(x, probe);
    XSync(x, False);
    return managed;
}

const char* Name(WindowManager wm) { return wm == WindowManager::kOpenbox ? "openbox" : "xfwm4"; }

namespace {

std::vector<std::string> Command(WindowManager wm)
{
    if (wm == WindowManager::kOpenbox)
        return {"/usr/bin/openbox", "--sm-disable"};
    // Xvfb has no GL: the compositor would only add its own redraws to every measurement.
    return {"/usr/bin/xfwm4", "--compositor=off", "--sm-client-disable"};
}

} // namespace

bool HaveSession(WindowManager wm)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/wmctrl", "/usr/bin/xprop",
                             "/usr/bin/xwininfo", "/usr/bin/xdotool"})
        if (::access(tool, X_OK) != 0)
            return false;
    return ::access(Command(wm)[0].c_str(), X_OK) == 0;
}

XSession::XSession(WindowManager wm, const std::string& screen)
    : config_("XDG_CONFIG_HOME", home_.path() + "/config"), cache_("XDG_CACHE_HOME", home_.path() + "/cache"),
      data_("XDG_DATA_HOME", home_.path() + "/data"), no_accessibility_("NO_AT_BRIDGE", "1"), display_(screen)
{
    if (!display_.ok())
        return;
    // The bus says its address on its first line; the services it starts (xfconfd) end with it.
    bus_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--syslog-only", "--print-address=1"});
    const std::string address = bus_->ReadLine(10000);
    if (address.empty())
        return;
    bus_address_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address);
    x_ = XOpenDisplay(nullptr);
    if (!x_)
        return;
    wm_ = std::make_unique<TestProcess>(Command(wm));
    ok_ = Eventually([&] { return WindowManagerManages(x_); });
}

XSession::~XSession()
{
    if (x_)
        XCloseDisplay(x_);
    // The window manager before its bus, so that it never sees the bus go.
    wm_.reset();
    bus_.reset();
}

std::vector<ManagedWindow> WmctrlList()
{
    std::vector<ManagedWindow> windows;
    std::istringstream lines(RunProgram({"/usr/bin/wmctrl", "-lp"}).out);
    for (std::string line; std::getline(lines, line);) {
        // id, desktop, pid, client machine, then the title (which may have spaces, or be empty).
        std::istringstream words(line);
        std::string id, desktop, pid, machine;
        if (!(words >> id >> desktop >> pid >> machine))
            continue;
        std::string title;
        std::getline(words, title);
        if (!title.empty() && title[0] == ' ')
            title.erase(0, 1);
        windows.push_back({std::stoul(id, nullptr, 16), std::atol(pid.c_str()), title});
    }
    return windows;
}

std::optional<ManagedWindow> AwaitManaged(const std::string& title)
{
    std::optional<ManagedWindow> found;
    Eventually([&] {
        for (const ManagedWindow& w : WmctrlList())
            if (w.title == title)
                found = w;
        return found.has_value();
    });
    return found;
}

std::string Hex(unsigned long id)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

std::string Xprop(unsigned long id, const std::string& property)
{
    return RunProgram({"/usr/bin/xprop", "-id", Hex(id), property}).out;
}

unsigned long XpropWindow(unsigned long id, const std::string& property, bool root)
{
    const std::string out = root ? RunProgram({"/usr/bin/xprop", "-root", property}).out : Xprop(id, property);
    const auto at = out.find("# 0x");
    return at == std::string::npos ? 0 : std::stoul(out.substr(at + 2), nullptr, 16);
}

unsigned long ActiveWindow() { return XpropWindow(0, "_NET_ACTIVE_WINDOW", true); }

long WindowPid(unsigned long id)
{
    const std::string out = Xprop(id, "_NET_WM_PID");
    const auto at = out.find(" = ");
    return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 3);
}

WindowInfo Xwininfo(unsigned long id)
{
    WindowInfo info;
    std::istringstream lines(RunProgram({"/usr/bin/xwininfo", "-id", Hex(id)}).out);
    const auto number = [](const std::string& text) { return std::atoi(text.c_str() + text.find(':') + 1); };
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.starts_with("Absolute upper-left X:"))
            info.x = number(text), info.found = true;
        else if (text.starts_with("Absolute upper-left Y:"))
            info.y = number(text);
        else if (text.starts_with("Width:"))
            info.cx = number(text);
        else if (text.starts_with("Height:"))
            info.cy = number(text);
        else if (text.starts_with("Map State:"))
            info.viewable = text.find("IsViewable") != std::string::npos;
        else if (text.starts_with("Override Redirect State:"))
            info.override_redirect = text.find("yes") != std::string::npos;
    }
    return info;
}

std::vector<unsigned long> RootChildren()
{
    std::vector<unsigned long> ids;
    std::istringstream lines(RunProgram({"/usr/bin/xwininfo", "-root", "-children"}).out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find_first_not_of(' ');
        if (at != std::string::npos && at > 0 && line.compare(at, 2, "0x") == 0)
            ids.push_back(std::stoul(line.substr(at), nullptr, 16));
    }
    return ids;
}

} // namespace pm::test
