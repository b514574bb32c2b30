// pmdesk --seamless on a private X session, under openbox and under xfwm4: each top-level window of
// the desktop a window of the session, seen with the session's own tools (wmctrl, xprop, xwininfo)
// and driven by them and by xdotool as a person would, while pmctl sees the same from the
// desktop's side. Velkrin and kardo are the programs, started as a user starts them.
#include "captured_stderr.h"
#include "desktop_fixture.h"
#include "tab_fields.h"
#include "text_lines.h"
#include "x_display.h"
#include "x_session.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {
namespace {

using pm::test::FileLines;
using pm::test::Lines;

constexpr const char* kKardo = "kardo";
constexpr const char* kVelkrin = "Generic Hook";
constexpr const char* kErrorBox = "Sample App";
constexpr unsigned long kMenuBarId = 32773; // FID_MENU

// A rectangle in X's terms: top-left origin, on the root.
struct HostRect {
    int x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const HostRect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const HostRect& r)
{
    return out << r.cx << "x" << r.cy << "+" << r.x << "+" << r.y;
}

// A top-level window as `pmctl windows` lists it.
struct PmWindow {
    std::string handle, cls, title;
    long pid = 0;
    bool visible = false, active = false;
    int x = 0, y = 0, cx = 0, cy = 0; // the platform's coordinates: lower-left origin
};

class Seamless : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override
    {
        if (!HaveSession(GetParam()))
            GTEST_SKIP() << "no Xvfb, dbus-daemon, " << Name(GetParam()) << ", wmctrl, xprop, xwininfo or xdotool";
        session_ = std::make_unique<XSession>(GetParam());
        ASSERT_TRUE(session_->ok()) << Name(GetParam()) << " did not come up on Xvfb";
        StartDesktop({"--seamless"});
    }
    void TearDown() override
    {
        programs_.clear();
        desktop_.reset();
        session_.reset();
    }

    void StartDesktop(const std::vector<std::string>& mode, int scale = 1)
    {
        programs_.clear();
        desktop_.reset();
        scale_ = scale;
        desktop_ = std::make_unique<Desktop>(mode);
        ASSERT_TRUE(desktop_->running()) << "pmdesk " << mode[0] << " did not come up\n" << Log();
    }
    Desktop& desktop() { return *desktop_; }
    std::string Log() const { return log_.Text(); }

    // A program started in the test's folder as a user starts it, once its window is up.
    TestProcess& Start(const std::string& command, const std::string& title)
    {
        programs_.push_back(std::make_unique<TestProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "cd '" + folder_.path() + "' && exec " + command}));
        EXPECT_EQ(desktop().Pmctl({"wait", title, "--timeout", "60"}).status, 0) << title << " never came\n" << Log();
        return *programs_.back();
    }
    // Kardo, with no data file in its folder: File Open... brings its error box.
    TestProcess& StartKardo() { return Start(PM_TEST_KARDO, kKardo); }
    // Velkrin with F5 for a program that writes the pid of the process that started it to starts().
    TestProcess& StartVelkrin()
    {
        const std::string script = folder_.path() + "/started.sh";
        std::ofstream(script) << "#!/bin/sh\necho $PPID >> '" << starts() << "'\n";
        ::chmod(script.c_str(), 0755);
        return Start(std::string(PM_TEST_VELKRIN) + " F5 " + script, kVelkrin);
    }
    std::string starts() const { return folder_.path() + "/starts"; }

    // The window manager's window for title, with the pid it carries; a failure when none comes.
    ManagedWindow Host(const std::string& title)
    {
        const auto w = AwaitManaged(title);
        EXPECT_TRUE(w) << "the window manager never listed \"" << title << "\"\n" << Log();
        return w.value_or(ManagedWindow{});
    }

    std::vector<PmWindow> PmWindows(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"windows"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<PmWindow> windows;
        for (const std::string& line : Lines(desktop().Pmctl(args).out)) {
            auto f = Fields(line); // handle, pid, class, visible, active, x, y, cx, cy, title
            if (f.size() == 9)
                f.emplace_back(); // no title: the line ends in its tab
            if (f.size() != 10)
                continue;
            windows.push_back({f[0], f[2], f[9], std::stol(f[1]), f[3] == "1", f[4] == "1", std::stoi(f[5]),
                               std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8])});
        }
        return windows;
    }
    std::optional<PmWindow> Find(const std::string& title)
    {
        for (const PmWindow& w : PmWindows())
            if (w.title == title)
                return w;
        return std::nullopt;
    }
    PmWindow Pm(const std::string& title)
    {
        const auto w = Find(title);
        EXPECT_TRUE(w) << "pmctl windows has no \"" << title << "\"";
        return w.value_or(PmWindow{});
    }
    // The style of a top-level window, from its tree.
    unsigned long Style(const std::string& title)
    {
        const auto lines = Lines(desktop().Pmctl({"tree", title}).out);
        const auto f = lines.empty() ? std::vector<std::string>{} : Fields(lines[0]);
        return f.size() > 3 ? std::stoul(f[3], nullptr, 16) : 0;
    }

    // Where a window at this place of the platform's screen is on the session's root.
    HostRect OnRoot(int x, int y, int cx, int cy) const
    {
        const int screen_cy = DisplayHeight(session_->display(), DefaultScreen(session_->display())) / scale_;
        return {x * scale_, (screen_cy - (y + cy)) * scale_, cx * scale_, cy * scale_};
    }
    HostRect OnRoot(const PmWindow& w) const { return OnRoot(w.x, w.y, w.cx, w.cy); }
    static HostRect Geometry(unsigned long id)
    {
        const WindowInfo i = Xwininfo(id);
        return {i.x, i.y, i.cx, i.cy};
    }

    // Both sides agree on where title is: the host window is where its PM window is.
    bool PlacesAgree(const std::string& title, unsigned long host)
    {
        const auto w = Find(title);
        return w && Geometry(host) == OnRoot(*w);
    }
    // Both sides agree on which window is active: the desktop's and the window manager's.
    bool ActiveOnBothSides(const std::string& title, unsigned long host)
    {
        if (ActiveWindow() != host)
            return false;
        const auto w = Find(title);
        return w && w->active;
    }
    // What held a moment ago still holds after a second of both sides running: nothing fights it.
    template <class F> static bool Stays(F holds)
    {
        for (int i = 0; i < 20; ++i) {
            if (!holds())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static int Run(const std::vector<std::string>& argv) { return RunProgram(argv).status; }

    // The window manager shapes kardo's frame (style is the WS_ bit it must get) and restores it:
    // the frame follows each, the shape stays, and the restore brings back the place it had before.
    void ExpectShapedAndRestored(const std::vector<std::string>& shape, const std::vector<std::string>& restore,
                                 unsigned long style);

    CapturedStderr log_; // first: pmdesk writes its log here
    // What the desktop asked of the window manager and heard from it, in the log a failure shows.
    ScopedEnv trace_{"PMDESK_TRACE_HOST", "1"};
    std::unique_ptr<XSession> session_;
    std::unique_ptr<Desktop> desktop_;
    ScopedTempDir folder_;
    std::vector<std::unique_ptr<TestProcess>> programs_;
    int scale_ = 1;
};

TEST_P(Seamless, EachProgramsWindowIsAWindowOfTheSessionWithItsPidClassAndPlace)
{
    TestProcess& velkrin = StartVelkrin();
    TestProcess& kardo = StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    struct Case {
        const char* title;
        pid_t pid;
        const char* program;
    };
    const std::vector<std::string> tasklist = [&] {
        std::vector<std::string> titles;
        for (const PmWindow& w : PmWindows({"--tasklist"}))
            titles.push_back(w.title);
        return titles;
    }();
    for (const Case& c : {Case{kKardo, kardo.pid(), "kardo"}, Case{kVelkrin, velkrin.pid(), "velkrin"}}) {
        SCOPED_TRACE(c.title);
        const ManagedWindow host = Host(c.title);
        EXPECT_EQ(host.pid, c.pid) << "wmctrl -lp shows the program's pid";
        EXPECT_EQ(WindowPid(host.id), c.pid);
        EXPECT_NE(Xprop(host.id, "WM_CLASS").find(std::string("\"") + c.program + "\", \"Pm\""), std::string::npos)
            << Xprop(host.id, "WM_CLASS");
        EXPECT_NE(Xprop(host.id, "_NET_WM_NAME").find(std::string("\"") + c.title + "\""), std::string::npos);
        const WindowInfo info = Xwininfo(host.id);
        EXPECT_TRUE(info.viewable);
        EXPECT_FALSE(info.override_redirect) << "a frame is managed";
        // The PM frame draws its own title bar: the window manager adds no decoration.
        EXPECT_TRUE(Eventually([&] { return Xprop(host.id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0") != std::string::npos; }))
            << Xprop(host.id, "_NET_FRAME_EXTENTS");
        // Wherever the window manager placed it, the PM window is there too.
        EXPECT_TRUE(Eventually([&] { return PlacesAgree(c.title, host.id); }))
            << "host " << Geometry(host.id) << ", PM window at " << OnRoot(Pm(c.title));
        const bool in_tasklist = std::find(tasklist.begin(), tasklist.end(), c.title) != tasklist.end();
        EXPECT_EQ(Xprop(host.id, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos,
                  in_tasklist)
            << Xprop(host.id, "_NET_WM_STATE");
    }
    // The programs' windows are the session's windows: no desktop window holds them.
    for (const ManagedWindow& w : WmctrlList())
        EXPECT_NE(w.title, "PM desktop");
    EXPECT_EQ(Xdotool({"search", "--name", "^PM desktop$"}), "");
    int ours = 0;
    for (const ManagedWindow& w : WmctrlList())
        ours += w.pid == kardo.pid() || w.pid == velkrin.pid();
    EXPECT_EQ(ours, 2) << "one managed window for each shown frame, none for the hidden menus";
}

TEST_P(Seamless, AtScaleTwoEachHostWindowIsItsPlaceTimesTwo)
{
    ASSERT_NO_FATAL_FAILURE(StartDesktop({"--seamless", "--scale", "2"}, 2));
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow host = Host(kKardo);
    EXPECT_TRUE(Eventually([&] { return PlacesAgree(kKardo, host.id); }))
        << "host " << Geometry(host.id) << ", PM window at " << OnRoot(Pm(kKardo));
    const PmWindow w = Pm(kKardo);
    EXPECT_EQ(Geometry(host.id).cx, 2 * w.cx);
    // The PM screen is the root halved.
    const int root_cx = DisplayWidth(session_->display(), DefaultScreen(session_->display()));
    ASSERT_EQ(Run({"/usr/bin/wmctrl", "-i", "-r", Hex(host.id), "-e", "0," + std::to_string(root_cx - 2 * w.cx) + ",0,-1,-1"}),
              0);
    EXPECT_TRUE(Eventually([&] {
        const auto now = Find(kKardo);
        return now && now->x + now->cx == root_cx / 2 && PlacesAgree(kKardo, host.id);
    })) << "moved to the right edge: PM window at " << OnRoot(Pm(kKardo)) << ", host " << Geometry(host.id);
}

TEST_P(Seamless, KardosErrorBoxIsADialogTransientForKardoAndModal)
{
    TestProcess& kardo = StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow frame = Host(kKardo);
    EXPECT_NE(Xprop(frame.id, "WM_HINTS").find("Client accepts input or input focus: True"), std::string::npos)
        << Xprop(frame.id, "WM_HINTS");
    ASSERT_EQ(desktop().Pmctl({"menu", kKardo, "File", "Open..."}).status, 0);
    const ManagedWindow box = Host(kErrorBox);
    EXPECT_EQ(box.pid, kardo.pid());
    EXPECT_EQ(XpropWindow(box.id, "WM_TRANSIENT_FOR"), frame.id) << Xprop(box.id, "WM_TRANSIENT_FOR");
    EXPECT_NE(Xprop(box.id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos)
        << Xprop(box.id, "_NET_WM_WINDOW_TYPE");
    const std::string state = Xprop(box.id, "_NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_FALSE(Xwininfo(box.id).override_redirect);
    // kardo's frame is disabled under its box: it takes no focus, and the box is above it.
    EXPECT_TRUE(Eventually([&] {
        return Xprop(frame.id, "WM_HINTS").find("Client accepts input or input focus: False") != std::string::npos;
    })) << Xprop(frame.id, "WM_HINTS");
    EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kErrorBox, box.id); })) << Log();
    const auto above_owner = [&] {
        const std::string stacking = RunProgram({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
        const auto owner_at = stacking.find(Hex(frame.id)), box_at = stacking.find(Hex(box.id));
        return owner_at != std::string::npos && box_at != std::string::npos && box_at > owner_at;
    };
    EXPECT_TRUE(Eventually(above_owner)) << "the box above its owner, bottom first";

    // A click on kardo's window activates the box that blocks it, on both sides.
    ASSERT_EQ(Run({"/usr/bin/wmctrl", "-i", "-a", Hex(frame.id)}), 0);
    ASSERT_EQ(Run({"/usr/bin/xdotool", "mousemove", "--window", Hex(frame.id), "300", "200", "click", "1"}), 0);
    EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kErrorBox, box.id); }))
        << "active on the X side " << Hex(ActiveWindow());
    EXPECT_TRUE(Stays(above_owner));

    ASSERT_EQ(desktop().Pmctl({"click", kErrorBox, "--text", "OK"}).status, 0);
    ASSERT_EQ(desktop().Pmctl({"wait", kErrorBox, "--gone", "--timeout", "60"}).status, 0);
    EXPECT_TRUE(Eventually([&] {
        const auto list = WmctrlList();
        return std::none_of(list.begin(), list.end(), [](const ManagedWindow& w) { return w.title == kErrorBox; });
    })) << "the box's window went with it";
    EXPECT_TRUE(Eventually([&] {
        return Xprop(frame.id, "WM_HINTS").find("Client accepts input or input focus: True") != std::string::npos;
    })) << "enabled again: " << Xprop(frame.id, "WM_HINTS");
    EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, frame.id); }));
}

TEST_P(Seamless, TheOpenFileMenuIsAnOverrideRedirectWindowAtItsPlace)
{
    TestProcess& kardo = StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow frame = Host(kKardo);
    ASSERT_EQ(desktop().Pmctl({"activate", kKardo}).status, 0);
    ASSERT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, frame.id) && PlacesAgree(kKardo, frame.id); }));
    // The menu bar's first item, "File", clicked where the frame's tree says the bar is.
    std::vector<std::string> bar;
    for (const std::string& line : Lines(desktop().Pmctl({"tree", kKardo}).out))
        if (const auto f = Fields(line); f.size() > 7 && f[2] == std::to_string(kMenuBarId))
            bar = f;
    ASSERT_FALSE(bar.empty()) << "kardo has no menu bar";
    const int bar_x = std::stoi(bar[4]), bar_y = std::stoi(bar[5]), bar_cy = std::stoi(bar[7]);
    const int frame_cy = Pm(kKardo).cy;
    const std::string local_x = std::to_string((bar_x + 10) * scale_),
                      local_y = std::to_string((frame_cy - (bar_y + bar_cy / 2)) * scale_);
    const auto shown_menus = [&] {
        std::vector<PmWindow> menus;
        for (const PmWindow& w : PmWindows())
            if (w.pid == kardo.pid() && w.cls == "#4" && w.visible)
                menus.push_back(w);
        return menus;
    };
    ASSERT_TRUE(shown_menus().empty());
    ASSERT_EQ(Run({"/usr/bin/xdotool", "mousemove", "--window", Hex(frame.id), local_x, local_y, "click", "1"}), 0);
    ASSERT_TRUE(Eventually([&] { return shown_menus().size() == 1; }))
        << "a click at " << local_x << "," << local_y << " in kardo's window opened no menu:\n"
        << desktop().Pmctl({"windows"}).out << Log();
    const PmWindow menu = shown_menus()[0];
    // The X window of kardo's that the window manager does not manage, shown where the menu is.
    const auto menu_window = [&]() -> unsigned long {
        for (unsigned long id : RootChildren()) {
            const WindowInfo info = Xwininfo(id);
            if (info.override_redirect && info.viewable && WindowPid(id) == kardo.pid())
                return id;
        }
        return 0;
    };
    ASSERT_TRUE(Eventually([&] { return menu_window() != 0; })) << "no override-redirect window shows the menu";
    const unsigned long id = menu_window();
    EXPECT_EQ(Geometry(id), OnRoot(menu)) << "the menu at its screen place";
    for (const ManagedWindow& w : WmctrlList())
        EXPECT_NE(w.id, id) << "the window manager does not manage a menu";
    EXPECT_EQ(ActiveWindow(), frame.id) << "the frame keeps the activation while its menu is open";

    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(Eventually([&] { return shown_menus().empty(); })) << "Esc closed no menu";
    EXPECT_TRUE(Eventually([&] { return !Xwininfo(id).viewable; })) << "the menu's window stays shown";
}

TEST_P(Seamless, CtrlEscInKardosWindowShowsTheWindowListAsAnOverrideRedirectWindowOfTheDesktops)
{
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow kardo = Host(kKardo);
    ASSERT_EQ(Run({"/usr/bin/xdotool", "windowactivate", "--sync", Hex(kardo.id)}), 0);
    ASSERT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, kardo.id); })) << Log();
    const auto shown_list = [&] {
        for (const PmWindow& w : PmWindows())
            if (w.title == "Window List" && w.visible)
                return std::optional<PmWindow>(w);
        return std::optional<PmWindow>();
    };
    ASSERT_FALSE(shown_list());
    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "ctrl+Escape"}), 0);
    ASSERT_TRUE(Eventually([&] { return shown_list().has_value(); })) << "Ctrl+Esc showed no window list\n" << Log();
    const PmWindow list = *shown_list();
    // Its X window: the desktop's own, not managed, at the list's place.
    const auto list_window = [&]() -> unsigned long {
        for (unsigned long id : RootChildren()) {
            const WindowInfo info = Xwininfo(id);
            if (info.override_redirect && info.viewable && WindowPid(id) == desktop().pid())
                return id;
        }
        return 0;
    };
    ASSERT_TRUE(Eventually([&] { return list_window() != 0; })) << "no override-redirect window shows the list";
    const unsigned long id = list_window();
    EXPECT_EQ(Geometry(id), OnRoot(list));
    for (const ManagedWindow& w : WmctrlList())
        EXPECT_NE(w.title, "Window List") << "the window manager does not manage the window list";
    // The list takes the keys while it is up: Esc closes it.
    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(Eventually([&] { return !shown_list(); })) << "Esc left the window list up";
    EXPECT_TRUE(Eventually([&] { return !Xwininfo(id).viewable; })) << "the list's window stays shown";
}

TEST_P(Seamless, ActivationByTheWindowManagerOrByPmctlIsSeenOnTheOtherSide)
{
    StartVelkrin();
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow velkrin = Host(kVelkrin), kardo = Host(kKardo);
    struct Tool {
        const char* name;
        std::vector<std::string> activate; // the window's id follows
    };
    for (const Tool& tool : {Tool{"wmctrl -a", {"/usr/bin/wmctrl", "-i", "-a"}},
                             Tool{"xdotool windowactivate", {"/usr/bin/xdotool", "windowactivate"}}}) {
        SCOPED_TRACE(tool.name);
        auto argv = tool.activate;
        argv.push_back(Hex(velkrin.id));
        ASSERT_EQ(Run(argv), 0);
        EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kVelkrin, velkrin.id); }))
            << "active on the X side " << Hex(ActiveWindow()) << "\n" << Log();
        EXPECT_TRUE(Stays([&] { return ActiveOnBothSides(kVelkrin, velkrin.id); })) << "the activation bounced";

        ASSERT_EQ(desktop().Pmctl({"activate", kKardo}).status, 0);
        EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, kardo.id); }))
            << "active on the X side " << Hex(ActiveWindow()) << "\n" << Log();
        EXPECT_TRUE(Stays([&] { return ActiveOnBothSides(kKardo, kardo.id); })) << "the activation bounced";
        // The keys go where the window manager says the focus is.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(session_->display(), &focus, &revert);
        EXPECT_EQ(focus, kardo.id);
    }
}

TEST_P(Seamless, AMoveOrSizeByEitherSideIsSeenOnTheOther)
{
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow kardo = Host(kKardo);
    ASSERT_TRUE(Eventually([&] { return PlacesAgree(kKardo, kardo.id); }));
    struct Case {
        const char* what;
        std::vector<std::string> argv; // wmctrl's, or pmctl's
        bool by_pmctl;
        HostRect expected;
    };
    const HostRect start = Geometry(kardo.id);
    const std::string id = Hex(kardo.id);
    const std::vector<Case> cases{
        {"wmctrl moves", {"/usr/bin/wmctrl", "-i", "-r", id, "-e", "0,120,70,-1,-1"}, false, {120, 70, start.cx, start.cy}},
        {"wmctrl sizes", {"/usr/bin/wmctrl", "-i", "-r", id, "-e", "0,-1,-1,500,380"}, false, {120, 70, 500, 380}},
        // The platform's y counts upward from the screen's bottom; a size keeps the lower-left corner.
        {"pmctl moves", {"move", kKardo, "200", "0"}, true, OnRoot(200, 0, 500, 380)},
        {"pmctl sizes", {"size", kKardo, "400", "300"}, true, OnRoot(200, 0, 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.by_pmctl)
            ASSERT_EQ(desktop().Pmctl(c.argv).status, 0);
        else
            ASSERT_EQ(Run(c.argv), 0);
        EXPECT_TRUE(Eventually([&] { return Geometry(kardo.id) == c.expected && PlacesAgree(kKardo, kardo.id); }))
            << "host " << Geometry(kardo.id) << ", PM window at " << OnRoot(Pm(kKardo)) << ", asked " << c.expected
            << "\n" << Log();
        EXPECT_TRUE(Stays([&] { return Geometry(kardo.id) == c.expected && PlacesAgree(kKardo, kardo.id); }))
            << "the place bounced";
    }
}

void Seamless::ExpectShapedAndRestored(const std::vector<std::string>& shape, const std::vector<std::string>& restore,
                                       unsigned long style)
{
    const ManagedWindow kardo = Host(kKardo);
    ASSERT_TRUE(Eventually([&] { return PlacesAgree(kKardo, kardo.id); }));
    const PmWindow before = Pm(kKardo);
    ASSERT_EQ(Run(shape), 0);
    const auto shaped = [&] {
        if (!(Style(kKardo) & style))
            return false;
        if (style == WS_MINIMIZED)
            return Xprop(kardo.id, "WM_STATE").find("Iconic") != std::string::npos;
        // Maximised: the window manager decided the size, and the PM frame has i
        return Xprop(kardo.id, "_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
               Geometry(kardo.id).cx > OnRoot(before).cx && PlacesAgree(kKardo, kardo.id);
    };
    EXPECT_TRUE(Eventually(shaped)) << "style " << Hex(Style(kKardo)) << ", host " << Geometry(kardo.id)
                                    << ", PM window at " << OnRoot(Pm(kKardo)) << "\n" << Log();
    EXPECT_TRUE(Stays(shaped)) << "the shape bounced back";

    ASSERT_EQ(Run(restore), 0);
    const auto restored = [&] {
        const auto now = Find(kKardo);
        return now && !(Style(kKardo) & (WS_MINIMIZED | WS_MAXIMIZED)) && now->x == before.x &&
               now->y == before.y && now->cx == before.cx && now->cy == before.cy && Xwininfo(kardo.id).viewable &&
               PlacesAgree(kKardo, kardo.id);
    };
    EXPECT_TRUE(Eventually(restored)) << "style " << Hex(Style(kKardo)) << ", host " << Geometry(kardo.id)
                                      << ", PM window at " << OnRoot(Pm(kKardo)) << ", before "
                                      << OnRoot(before) << "\n" << Xprop(kardo.id, "_NET_WM_STATE") << Log();
    EXPECT_TRUE(Stays(restored)) << "the restore bounced";
}

TEST_P(Seamless, MinimiseByTheWindowManagerIsTheFramesAndRestoreBringsItBack)
{
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const std::string id = Hex(Host(kKardo).id);
    ExpectShapedAndRestored({"/usr/bin/xdotool", "windowminimize", id}, {"/usr/bin/wmctrl", "-i", "-a", id},
                            WS_MINIMIZED);
}

TEST_P(Seamless, MaximiseByTheWindowManagerIsTheFramesAndRestoreBringsBackItsPlace)
{
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const std::string id = Hex(Host(kKardo).id);
    ExpectShapedAndRestored({"/usr/bin/wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"},
                            {"/usr/bin/wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"},
                            WS_MAXIMIZED);
}

TEST_P(Seamless, TheWindowManagersCloseEndsVelkrinWithZero)
{
    TestProcess& velkrin = StartVelkrin();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow host = Host(kVelkrin);
    ASSERT_EQ(Run({"/usr/bin/wmctrl", "-i", "-c", Hex(host.id)}), 0);
    const int status = velkrin.Wait(kPatienceMs);
    ASSERT_TRUE(WIFEXITED(status)) << "velkrin did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(desktop().Pmctl({"wait", kVelkrin, "--gone", "--timeout", "60"}).status, 0);
    EXPECT_TRUE(Eventually([&] {
        const auto list = WmctrlList();
        return std::none_of(list.begin(), list.end(), [](const ManagedWindow& w) { return w.title == kVelkrin; });
    }));
}

TEST_P(Seamless, TypingAndF5InKardosWindow)
{
    TestProcess& velkrin = StartVelkrin();
    TestProcess& kardo = StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow host = Host(kKardo);
    ASSERT_EQ(Run({"/usr/bin/xdotool", "windowactivate", "--sync", Hex(host.id)}), 0);
    ASSERT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, host.id); })) << Log();
    const auto text = [&] { return desktop().Pmctl({"--raw", "text", kKardo, "--id", "100"}).out; };
    ASSERT_EQ(Run({"/usr/bin/xdotool", "type", "--delay", "10", "Hello, World 42"}), 0);
    EXPECT_TRUE(Eventually([&] { return text() == "Hello, World 42"; })) << "kardo has \"" << text() << "\"";

    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "F5"}), 0);
    ASSERT_TRUE(Eventually([&] { return FileLines(starts()).size() == 1; })) << "F5 in kardo's window started nothing";
    // velkrin's hook ran in the program that read the key, as on the one-window desktop.
    EXPECT_EQ(FileLines(starts())[0], std::to_string(kardo.pid())) << "velkrin is " << velkrin.pid();
    // A key after F5, once kardo has it, shows that F5 went its way once: one start, its text kept.
    ASSERT_EQ(Run({"/usr/bin/xdotool", "type", "!"}), 0);
    EXPECT_TRUE(Eventually([&] { return text() == "Hello, World 42!"; })) << "kardo has \"" << text() << "\"";
    EXPECT_EQ(FileLines(starts()).size(), 1u) << "F5 started the program twice";
}

// Alt+Tab is the window manager's: it switches to the other program's window, and the switch
// stays, as the Alt that it took comes up in no frame's action bar; Ctrl+Esc is still the
// desktop's window list.
TEST_P(Seamless, AltTabIsTheWindowManagersAndCtrlEscTheDesktopsWindowList)
{
    StartVelkrin();
    StartKardo();
    ASSERT_FALSE(HasFailure()) << "the programs did not come up";
    const ManagedWindow velkrin = Host(kVelkrin), kardo = Host(kKardo);
    ASSERT_EQ(desktop().Pmctl({"activate", kKardo}).status, 0);
    ASSERT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, kardo.id); })) << Log();
    for (const auto& [title, id] : {std::pair{kVelkrin, velkrin.id}, std::pair{kKardo, kardo.id}}) {
        SCOPED_TRACE(title);
        // Under load openbox now and then lets a synthetic Alt+Tab pass without taking it (no
        // keyboard grab, no focus event reaches any window): pressed again while the window
        // manager has switched nothing. What is checked is what the desktop makes of its switch.
        const unsigned long before = ActiveWindow();
        for (int press = 0; press < 3; ++press) {
            ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "alt+Tab"}), 0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ActiveWindow() == before && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (ActiveWindow() != before)
                break;
        }
        EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(title, id); }))
            << "active on the X side " << Hex(ActiveWindow()) << "\n" << Log();
        EXPECT_TRUE(Stays([&] { return ActiveOnBothSides(title, id); })) << "the switch bounced\n" << Log();
    }
    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "ctrl+Escape"}), 0);
    EXPECT_TRUE(Eventually([&] {
        for (const PmWindow& w : PmWindows())
            if (w.title == "Window List")
                return w.visible && w.active;
        return false;
    })) << Log();
    ASSERT_EQ(Run({"/usr/bin/xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(Eventually([&] { return ActiveOnBothSides(kKardo, kardo.id); })) << Log();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Seamless,
                         ::testing::Values(WindowManager::kOpenbox, WindowManager::kXfwm4),
                         [](const ::testing::TestParamInfo<WindowManager>& info) { return Name(info.param); });

} // namespace
} // namespace pm::test
