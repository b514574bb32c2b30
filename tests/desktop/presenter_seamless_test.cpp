// The seamless presenter on its own, in a private X session with a real window manager (openbox,
// xfwm4): a window stack given to it becomes host windows of the right kinds, what the desktop
// changes is asked of the window manager, and what the window manager or its user does comes back
// to the desktop once, never as an echo of the desktop's own request.
#include "presenter_seamless.h"
#include "window_stack.h"

#include "recording_outbox.h"
#include "x_session.h"

#include <gtest/gtest.h>
#include <pm/win.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pm::desktop {
namespace {

using pm::test::WindowManager;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSlot = 1;

struct Placed {
    std::uint32_t hwnd;
    std::int32_t x, y, cx, cy;
};

// What the presenter told the desktop.
struct RecordingSink : InputSink {
    struct Pointer {
        std::uint16_t msg;
        std::int32_t x, y;
    };
    std::vector<Pointer> pointer;
    std::vector<std::uint16_t> chars; // the characters of key-downs
    std::vector<std::uint32_t> activated, closed;
    std::vector<Placed> placed;
    std::vector<std::pair<std::uint32_t, HostShape>> shaped;
    std::vector<std::vector<std::uint32_t>> orders;
    int screen_cx = 0, screen_cy = 0;

    void OnKey(std::uint16_t fs, std::uint8_t, std::uint8_t, std::uint16_t ch, std::uint16_t) override
    {
        if ((fs & KC_CHAR) && !(fs & KC_KEYUP))
            chars.push_back(ch);
    }
    void OnPointer(std::uint16_t msg, std::int32_t x, std::int32_t y) override { pointer.push_back({msg, x, y}); }
    void OnWheel(std::int32_t, std::int32_t, int) override {}
    void OnQuit() override {}
    void OnScreenSize(int cx, int cy) override { screen_cx = cx, screen_cy = cy; }
    void OnHostActivated(std::uint32_t hwnd) override { activated.push_back(hwnd); }
    void OnHostPlaced(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy) override
    {
        placed.push_back({hwnd, x, y, cx, cy});
    }
    void OnHostShape(std::uint32_t hwnd, HostShape shape) override { shaped.emplace_back(hwnd, shape); }
    void OnHostClose(std::uint32_t hwnd) override { closed.push_back(hwnd); }
    void OnHostOrder(const std::vector<std::uint32_t>& top_first) override { orders.push_back(top_first); }
};

void RunTool(const std::vector<std::string>& argv)
{
    pm::test::TestProcess tool(argv);
    tool.CloseInput();
    tool.Wait();
}

// A window's pixels of one colour, as a program's buffer.
PixelMap Pixels(int cx, int cy, std::uint32_t colour)
{
    const int fd = ::memfd_create("pixels", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    const std::size_t size = static_cast<std::size_t>(cx) * cy * 4;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    auto* p = static_cast<std::uint32_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (std::size_t i = 0; i < size / 4; ++i)
        p[i] = colour;
    ::munmap(p, size);
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
    PixelMap map;
    std::string error;
    EXPECT_TRUE(map.Map(UniqueFd(fd), static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy),
                        static_cast<std::uint32_t>(cx) * 4, error))
        << error;
    return map;
}

class SeamlessPresenter : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override
    {
        if (!pm::test::HaveSession(GetParam()))
            GTEST_SKIP() << "no " << pm::test::Name(GetParam()) << " session on this machine";
        session_ = std::make_unique<pm::test::XSession>(GetParam());
        ASSERT_TRUE(session_->ok());
        std::string error;
        presenter_ = OpenSeamlessPresenter(1, error);
        ASSERT_TRUE(presenter_) << error;
        ASSERT_TRUE(presenter_->Seamless());
        presenter_->Pump(sink_);
        ASSERT_EQ(sink_.screen_cx, 1024);
        ASSERT_EQ(sink_.screen_cy, 768);
        std::getline(std::ifstream("/proc/self/comm"), comm_);
    }
    void TearDown() override
    {
        presenter_.reset();
        session_.reset();
    }

    TopWindow Frame(std::uint32_t hwnd, const std::string& title, std::int32_t x, std::int32_t y, std::int32_t cx,
                    std::int32_t cy)
    {
        TopWindow w;
        w.hwnd = hwnd;
        w.slot = kSlot;
        w.class_name = "#1";
        w.style = WS_VISIBLE | FS_TASKLIST;
        w.title = title;
        w.x = x, w.y = y, w.cx = cx, w.cy = cy;
        w.visible = true;
        return w;
    }
    void Follow()
    {
        presenter_->Follow(stack_, [](std::uint32_t) { return static_cast<std::uint32_t>(::getpid()); });
    }
    // Pumps as the desktop's loop does until done holds, or the time is up.
    bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            presenter_->Pump(sink_);
            if (done())
                return true;
            if (Clock::now() >= until)
                return false;
            pollfd p{presenter_->InputFd(), POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    void PumpFor(int ms)
    {
        PumpUntil([] { return false; }, ms);
    }
    unsigned long HostOf(const std::string& title)
    {
        const auto w = pm::test::AwaitManaged(title);
        return w ? w->id : 0;
    }
    // Where the window manager shows the host, in the platform's coordinates.
    Placed PlaceOf(unsigned long host)
    {
        const auto info = pm::test::Xwininfo(host);
        return Placed{0, info.x, 768 - (info.y + info.cy), info.cx, info.cy};
    }
    // What the host shows at a pixel of its own.
    std::uint32_t PixelAt(unsigned long host, int x, int y)
    {
        XImage* image = XGetImage(session_->display(), host, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xdeadbeef;
        const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }
    void Click(int x, int y)
    {
        Display* d = session_->display();
        XTestFakeMotionEvent(d, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }

    std::unique_ptr<pm::test::XSession> session_;
    RecordingOutbox outbox_{{kSlot}};
    WindowStack stack_{outbox_, 1024, 768};
    RecordingSink sink_;
    std::unique_ptr<Presenter> presenter_;
    std::string comm_;
};

// Each window kind as the window manager should see it: a frame in the task bar with its title,
// class and pid; an owned box a modal dialog for its disabled owner, out of the task bar; a
// disabled window that takes no focus; a menu an override-redirect window at its screen place.
TEST_P(SeamlessPresenter, EachWindowIsAHostWindowOfItsKind)
{
    // "Résumé" in the system code page (850): é is 0x82.
    stack_.Add(Frame(0x10001, "R\x82sum\x82", 100, 200, 300, 200));
    TopWindow plain = Frame(0x10002, "Plain", 500, 100, 200, 150);
    plain.style = WS_VISIBLE;
    stack_.Add(std::move(plain));
    TopWindow box = Frame(0x10003, "Box", 150, 250, 200, 100);
    box.class_name = "#32";
    box.owner = 0x10001;
    stack_.Add(std::move(box));
    stack_.SetState(0x10001, false, 0);
    TopWindow menu = Frame(0x10004, "", 120, 300, 80, 60);
    menu.class_name = "#4";
    menu.popup = true;
    stack_.Add(std::move(menu));
    stack_.Add(Frame(0x10005, "Empty", 600, 600, 0, 0));
    Follow();

    const unsigned long frame = HostOf("Résumé"), other = HostOf("Plain"), dialog = HostOf("Box");
    ASSERT_TRUE(frame && other && dialog);
    for (const auto& w : pm::test::WmctrlList())
        EXPECT_EQ(w.pid, ::getpid()) << w.title;
    EXPECT_EQ(pm::test::WmctrlList().size(), 3u) << "the menu is not managed, a window of no size not shown";
    EXPECT_NE(pm::test::Xprop(frame, "WM_CLASS").find("= \"" + comm_ + "\", \"Pm\""), std::string::npos);
    EXPECT_NE(pm::test::Xprop(frame, "_NET_WM_WINDOW_TYPE").find("= _NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos);
    EXPECT_NE(pm::test::Xprop(frame, "WM_HINTS").find("input focus: False"), std::string::npos);
    EXPECT_EQ(pm::test::Xprop(frame, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
    EXPECT_NE(pm::test::Xprop(other, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos)
        << "a frame without FS_TASKLIST is out of the task bar";
    EXPECT_EQ(pm::test::XpropWindow(dialog, "WM_TRANSIENT_FOR"), frame);
    EXPECT_NE(pm::test::Xprop(dialog, "_NET_WM_WINDOW_TYPE").find("= _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);
    const std::string state = pm::test::Xprop(dialog, "_NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(pm::test::Xprop(dialog, "WM_HINTS").find("input focus: True"), std::string::npos);

    bool found_menu = false;
    for (unsigned long w : pm::test::RootChildren()) {
        const auto info = pm::test::Xwininfo(w);
        if (info.override_redirect && info.viewable && info.cx == 80 && info.cy == 60) {
            found_menu = true;
            EXPECT_EQ(info.x, 120);
            EXPECT_EQ(info.y, 768 - (300 + 60));
        }
    }
    EXPECT_TRUE(found_menu) << "the menu is an override-redirect window at its place";

    // Enabled again and no longer owned by a disabled window: the kinds follow.
    stack_.SetState(0x10001, true, 0);
    Follow();
    EXPECT_TRUE(PumpUntil([&] {
        return pm::test::Xprop(frame, "WM_HINTS").find("input focus: True") != std::string::npos &&
               pm::test::Xprop(dialog, "_NET_WM_STATE").find("MODAL") == std::string::npos;
    }));
    EXPECT_TRUE(sink_.placed.empty()) << "the windows are where the desktop put them";
}

// The desktop's moves, sizes and activations reach the window manager and come back as nothing:
// a move asked and a second asked before the window manager answered the first leave the window
// at the second, and the first's answer is not taken for the user's move.
TEST_P(SeamlessPresenter, WhatTheDesktopAsksIsDoneAndNotEchoed)
{
    stack_.Add(Frame(0x10001, "One", 100, 200, 300, 200));
    stack_.Add(Frame(0x10002, "Two", 450, 300, 300, 200));
    stack_.Activate(0x10002);
    Follow();
    const unsigned long one = HostOf("One"), two = HostOf("Two");
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(PumpUntil([&] { return pm::test::ActiveWindow() == two; }));

    // The window manager has done the first, and what it says of it is read only after the
    // second was asked.
    stack_.Update(0x10001, 50, 60, 320, 240, true, false);
    Follow();
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (PlaceOf(one).x != 50 && Clock::now() < until)
        ::usleep(10000);
    stack_.Update(0x10001, 70, 80, 330, 250, true, false);
    Follow();
    EXPECT_TRUE(PumpUntil([&] {
        const Placed p = PlaceOf(one);
        return p.x == 70 && p.y == 80 && p.cx == 330 && p.cy == 250;
    }));
    stack_.Activate(0x10001);
    Follow();
    EXPECT_TRUE(PumpUntil([&] { return pm::test::ActiveWindow() == one; }));
    PumpFor(1500); // past the time that a request is waited for
    const Placed p = PlaceOf(one);
    EXPECT_EQ(p.x, 70);
    EXPECT_EQ(p.y, 80);
    for (const Placed& placed : sink_.placed)
        ADD_FAILURE() << "told of a place the desktop asked for: " << placed.x << "," << placed.y;
    for (std::uint32_t hwnd : sink_.activated)
        ADD_FAILURE() << "told of an activation the desktop asked for: " << std::hex << hwnd;
}

// What the window manager's user does comes to the desktop once, in the platform's coordinates.
TEST_P(SeamlessPresenter, TheWindowManagersChangesComeBack)
{
    stack_.Add(Frame(0x10001, "One", 100, 200, 300, 200));
    stack_.Add(Frame(0x10002, "Two", 450, 300, 300, 200));
    stack_.Activate(0x10002);
    Follow();
    const unsigned long one = HostOf("One"), two = HostOf("Two");
    ASSERT_TRUE(one && two);
    PumpFor(1200);
    sink_ = RecordingSink{};

    RunTool({"/usr/bin/wmctrl", "-i", "-r", pm::test::Hex(one), "-e", "0,40,50,-1,-1"});
    ASSERT_TRUE(PumpUntil([&] { return !sink_.placed.empty(); }));
    EXPECT_EQ(sink_.placed.back().hwnd, 0x10001u);
    EXPECT_EQ(sink_.placed.back().x, 40);
    EXPECT_EQ(sink_.placed.back().y, 768 - (50 + 200));
    EXPECT_EQ(sink_.placed.back().cx, 300);
    EXPECT_EQ(sink_.placed.back().cy, 200);
    stack_.HostPlaced(0x10001, 40, 768 - 250, 300, 200);

    RunTool({"/usr/bin/wmctrl", "-i", "-a", pm::test::Hex(one)});
    ASSERT_TRUE(PumpUntil([&] { return !sink_.activated.empty(); }));
    EXPECT_EQ(sink_.activated, std::vector<std::uint32_t>{0x10001});
    stack_.HostActivated(0x10001);
    Follow();
    ASSERT_TRUE(PumpUntil([&] { return !sink_.orders.empty() || pm::test::ActiveWindow() == one; }));

    RunTool({"/usr/bin/xdotool", "windowminimize", pm::test::Hex(two)});
    ASSERT_TRUE(PumpUntil([&] { return !sink_.shaped.empty(); }));
    EXPECT_EQ(sink_.shaped.back(), std::make_pair(std::uint32_t{0x10002}, HostShape::kMinimized));
    Follow(); // the program has not said it is minimised yet: nothing is undone meanwhile
    PumpFor(300);
    EXPECT_NE(pm::test::Xprop(two, "WM_STATE").find("Iconic"), std::string::npos);

    RunTool({"/usr/bin/wmctrl", "-i", "-r", pm::test::Hex(one), "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(PumpUntil([&] { return sink_.shaped.size() >= 2; }));
    EXPECT_EQ(sink_.shaped.back(), std::make_pair(std::uint32_t{0x10001}, HostShape::kMaximized));

    RunTool({"/usr/bin/wmctrl", "-i", "-c", pm::test::Hex(one)});
    ASSERT_TRUE(PumpUntil([&] { return !sink_.closed.empty(); }));
    EXPECT_EQ(sink_.closed, std::vector<std::uint32_t>{0x10001});
}

// Pixels: what the program painted is shown in its host window; the pointer and the keys in a
// host window come to the desktop at the window's place on the screen.
TEST_P(SeamlessPresenter, ThePixelsThePointerAndTheKeys)
{
    stack_.Add(Frame(0x10001, "One", 100, 200, 300, 200));
    stack_.SetPixels(0x10001, Pixels(300, 200, 0x00c04020));
    stack_.Activate(0x10001);
    Follow();
    const unsigned long one = HostOf("One");
    ASSERT_TRUE(one);
    ASSERT_TRUE(PumpUntil([&] { return pm::test::Xwininfo(one).viewable && pm::test::ActiveWindow() == one; }));
    presenter_->PresentWindow(*stack_.Find(0x10001), {Rect{0, 0, 300, 200}});
    EXPECT_TRUE(PumpUntil([&] { return PixelAt(one, 10, 10) == 0xc04020 && PixelAt(one, 299, 199) == 0xc04020; }));

    const auto info = pm::test::Xwininfo(one);
    Click(info.x + 10, info.y + 20);
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& p : sink_.pointer)
            if (p.msg == WM_BUTTON1UP)
                return true;
        return false;
    }));
    bool down = false;
    for (const auto& p : sink_.pointer)
        if (p.msg == WM_BUTTON1DOWN) {
            down = true;
            EXPECT_EQ(p.x, 100 + 10);
            EXPECT_EQ(p.y, 200 + 200 - 1 - 20);
        }
    EXPECT_TRUE(down);

    Display* d = session_->display();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(PumpUntil([&] { return !sink_.chars.empty(); }));
    EXPECT_EQ(sink_.chars, std::vector<std::uint16_t>{'a'});

    // Uncovered again, the host shows the program's pixels without being given them again.
    XClearArea(d, one, 0, 0, 0, 0, False);
    XSync(d, False);
    ASSERT_EQ(PixelAt(one, 150, 100), 0u);
    XClearArea(d, one, 0, 0, 0, 0, True);
    XSync(d, False);
    EXPECT_TRUE(PumpUntil([&] { return PixelAt(one, 150, 100) == 0xc04020; }));
}

// At scale 2 each pixel is two by two of the host's, and the pointer maps back.
TEST_P(SeamlessPresenter, AScaledWindowShowsEachPixelLargerAndMapsThePointerBack)
{
    presenter_.reset();
    std::string error;
    presenter_ = OpenSeamlessPresenter(2, error);
    ASSERT_TRUE(presenter_) << error;
    presenter_->Pump(sink_);
    EXPECT_EQ(sink_.screen_cx, 512);
    EXPECT_EQ(sink_.screen_cy, 384);
    stack_.Add(Frame(0x10001, "One", 50, 100, 100, 80));
    stack_.SetPixels(0x10001, Pixels(100, 80, 0x00123456));
    stack_.Activate(0x10001);
    Follow();
    const unsigned long one = HostOf("One");
    ASSERT_TRUE(one);
    ASSERT_TRUE(PumpUntil([&] { return pm::test::Xwininfo(one).viewable; }));
    const auto info = pm::test::Xwininfo(one);
    EXPECT_EQ(info.x, 100);
    EXPECT_EQ(info.y, (384 - (100 + 80)) * 2);
    EXPECT_EQ(info.cx, 200);
    EXPECT_EQ(info.cy, 160);
    presenter_->PresentWindow(*stack_.Find(0x10001), {Rect{0, 0, 100, 80}});
    EXPECT_TRUE(PumpUntil([&] { return PixelAt(one, 0, 0) == 0x123456 && PixelAt(one, 199, 159) == 0x123456; }));
    Click(info.x + 11, info.y + 21);
    ASSERT_TRUE(PumpUntil([&] { return !sink_.pointer.empty() && sink_.pointer.back().msg == WM_BUTTON1UP; }));
    EXPECT_EQ(sink_.pointer.back().x, 50 + 5);
    EXPECT_EQ(sink_.pointer.back().y, 100 + 80 - 1 - 10);
}

// The frame's own title bar hands the move to the window manager: a press, the handover, and the
// pointer's motion move the host window, and the new place comes back; without a press of the
// real pointer nothing is handed over.
TEST_P(SeamlessPresenter, AMoveHandedToTheWindowManagerComesBackAsItsPlace)
{
    stack_.Add(Frame(0x10001, "One", 100, 200, 300, 200));
    stack_.Activate(0x10001);
    Follow();
    const unsigned long one = HostOf("One");
    ASSERT_TRUE(one);
    ASSERT_TRUE(PumpUntil([&] { return pm::test::ActiveWindow() == one; }));
    PumpFor(1200);
    const auto info = pm::test::Xwininfo(one);
    Display* d = session_->display();
    // A press that no pointer holds (pmctl's) hands nothing over: the window stays.
    XTestFakeMotionEvent(d, 0, info.x + 50, info.y + 10, CurrentTime);
    XSync(d, False);
    presenter_->BeginMoveResize(0x10001, 0);
    PumpFor(100);
    XTestFakeMotionEvent(d, 0, info.x + 150, info.y + 110, CurrentTime);
    XSync(d, False);
    PumpFor(400);
    EXPECT_EQ(pm::test::Xwininfo(one).x, info.x);
    EXPECT_TRUE(sink_.placed.empty());

    XTestFakeMotionEvent(d, 0, info.x + 50, info.y + 10, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return !sink_.pointer.empty() && sink_.pointer.back().msg == WM_BUTTON1DOWN; }));
    presenter_->BeginMoveResize(0x10001, 0);
    PumpFor(200);
    for (int step = 1; step <= 10; ++step) {
        XTestFakeMotionEvent(d, 0, info.x + 50 + step * 8, info.y + 10 + step * 5, CurrentTime);
        XSync(d, False);
        PumpFor(20);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return !sink_.placed.empty() && sink_.placed.back().x == 100 + 80; }))
        << "the window manager did not move the window";
    EXPECT_EQ(sink_.placed.back().y, 200 - 50);
}

// With no window manager on the display the desktop gives the X focus itself, and hears no echo.
TEST(SeamlessPresenterAlone, WithNoWindowManagerTheDesktopGivesTheFocus)
{
    if (!pm::test::HaveSession(WindowManager::kOpenbox))
        GTEST_SKIP() << "no X session tools on this machine";
    pm::test::VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok());
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    std::string error;
    auto presenter = OpenSeamlessPresenter(1, error);
    ASSERT_TRUE(presenter) << error;
    RecordingSink sink;
    RecordingOutbox outbox{{kSlot}};
    WindowStack stack{outbox, 1024, 768};
    for (std::uint32_t hwnd : {0x10001u, 0x10002u}) {
        TopWindow w;
        w.hwnd = hwnd;
        w.slot = kSlot;
        w.class_name = "#1";
        w.style = WS_VISIBLE | FS_TASKLIST;
        w.title = hwnd == 0x10001u ? "One" : "Two";
        w.x = hwnd == 0x10001u ? 50 : 500, w.y = 100, w.cx = 300, w.cy = 200;
        w.visible = true;
        stack.Add(std::move(w));
    }
    const auto pid_of = [](std::uint32_t) { return static_cast<std::uint32_t>(::getpid()); };
    const auto focus_is = [&](const char* title) {
        for (int i = 0; i < 250; ++i) {
            presenter->Pump(sink);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x, &focus, &revert);
            char* name = nullptr;
            const bool named = focus > PointerRoot && XFetchName(x, focus, &name) && name && std::string(name) == title;
            if (name)
                XFree(name);
            if (named)
                return true;
            ::usleep(20000);
        }
        return false;
    };
    for (const auto& [hwnd, title] : {std::pair{0x10002u, "Two"}, std::pair{0x10001u, "One"}, std::pair{0x10002u, "Two"}}) {
        stack.Activate(hwnd);
        presenter->Follow(stack, pid_of);
        EXPECT_TRUE(focus_is(title)) << title;
    }
    EXPECT_TRUE(sink.activated.empty());
    presenter.reset();
    XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SeamlessPresenter,
                         ::testing::Values(WindowManager::kOpenbox, WindowManager::kXfwm4),
                         [](const auto& info) { return std::string(pm::test::Name(info.param)); });

} // namespace
} // namespace pm::desktop
