// A seamless desktop in this process, its session's window manager played by a presenter that
// records what the desktop asks of it and reports what a window manager would: a frame's shape
// reaches the desktop, and the window manager's shapes, places and close reach the frame as its
// own system commands; a title-bar press hands the move to the window manager; each window shows
// its own damage and nothing composes the screen.
#include "desktop_server.h"
#include "packet_socket.h"
#include "test_process.h"
#include "window_place.h"
#include "window_registry.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using pm::desktop::HostShape;
using pm::test::Place;
using pm::test::PlaceOf;
using pm::desktop::InputSink;

// What a window procedure heard, in order.
std::mutex g_heard_mutex;
std::vector<std::string> g_heard;

void Hear(std::string line)
{
    std::lock_guard lock(g_heard_mutex);
    g_heard.push_back(std::move(line));
}

std::vector<std::string> Heard()
{
    std::lock_guard lock(g_heard_mutex);
    return g_heard;
}

// A window's place in its parent, and its style, as its process knows them.

ULONG StyleOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? static_cast<ULONG>(w->style) : 0;
    });
}

PFNWP g_frame_proc = nullptr;

MRESULT EXPENTRY FrameSpy(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SYSCOMMAND)
        Hear("syscommand " + std::to_string(SHORT1FROMMP(mp1)) + " from " + std::to_string(SHORT1FROMMP(mp2)));
    return g_frame_proc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY ClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CLOSE) {
        Hear("close");
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The X side as the desktop sees it: what it was asked, and what the test has it report, on the
// desktop's thread as the loop pumps it.
class FakeHost : public pm::desktop::Presenter {
public:
    struct Host {
        bool visible = false, active = false;
        HostShape shape = HostShape::kNormal;
        std::int32_t x = 0, y = 0, cx = 0, cy = 0;
        std::uint32_t pid = 0;
        std::size_t presented = 0; // rectangles shown
    };
    struct Seen {
        std::map<std::uint32_t, Host> hosts;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> moves;
        int composed = 0;
    };

    FakeHost() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeHost() override { ::close(wake_); }

    void Pump(InputSink& sink) override
    {
        std::uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
        std::vector<std::function<void(InputSink&)>> reports;
        {
            std::lock_guard lock(mutex_);
            reports.swap(reports_);
        }
        for (auto& report : reports)
            report(sink);
    }
    int InputFd() const override { return wake_; }
    void Present(const std::uint8_t*, int, const std::vector<pm::desktop::Rect>&) override
    {
        std::lock_guard lock(mutex_);
        ++seen_.composed;
    }
    void SetPointerShape(std::uint16_t) override {}
    bool Seamless() const override { return true; }
    void Follow(const pm::desktop::WindowStack& stack,
                const std::function<std::uint32_t(std::uint32_t slot)>& pid_of) override
    {
        std::lock_guard lock(mutex_);
        for (std::uint32_t hwnd : stack.order()) {
            const pm::desktop::TopWindow& w = *stack.Find(hwnd);
            Host& h = seen_.hosts[hwnd];
            h.visible = w.visible;
            h.active = hwnd == stack.active();
            h.shape = w.shape;
            h.x = w.x;
            h.y = w.y;
            h.cx = w.cx;
            h.cy = w.cy;
            h.pid = pid_of(w.slot);
        }
    }
    void PresentWindow(const pm::desktop::TopWindow& w, const std::vector<pm::desktop::Rect>& changed) override
    {
        std::lock_guard lock(mutex_);
        seen_.hosts[w.hwnd].presented += changed.size();
    }
    void BeginMoveResize(std::uint32_t hwnd, std::uint8_t edges) override
    {
        std::lock_guard lock(mutex_);
        seen_.moves.emplace_back(hwnd, edges);
    }

    // The window manager does something: reported at the desktop's next pump.
    void Report(std::function<void(InputSink&)> report)
    {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    Seen seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    int wake_;
    std::mutex mutex_;
    std::vector<std::function<void(InputSink&)>> reports_;
    Seen seen_;
};

class SeamlessDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_heard_mutex);
            g_heard.clear();
        }
        pm::desktop::DesktopOptions options;
        std::string error;
        options.socket_path = pm::protocol::DesktopSocketPath(error);
        ASSERT_FALSE(options.socket_path.empty()) << error;
        options.width = 640;
        options.height = 480;
        options.grace = std::chrono::milliseconds(0);
        server_ = std::make_unique<pm::desktop::DesktopServer>(options);
        ASSERT_TRUE(server_->Listen(error)) << error;
        auto host = std::make_unique<FakeHost>();
        host_ = host.get();
        server_->SetPresenter(std::move(host));
        ASSERT_EQ(::pipe2(close_, O_CLOEXEC | O_NONBLOCK), 0);
        desk_ = std::thread([this] { server_->Run(close_[0]); });
        hab_ = WinInitialize(0);
        ASSERT_NE(hab_, NULLHANDLE);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        ASSERT_NE(hmq_, NULLHANDLE);
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("SeamlessClient"), ClientProc, 0, 0));
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX | FCF_SIZEBORDER | FCF_TASKLIST;
        frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, const_cast<PSZ>("SeamlessClient"),
                                    const_cast<PSZ>("Seamless"), 0, 0, 1, &client_);
        ASSERT_NE(frame_, NULLHANDLE);
        g_frame_proc = WinSubclassWindow(frame_, FrameSpy);
        WinSetWindowPos(frame_, HWND_TOP, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
        ASSERT_TRUE(RunUntil([&] {
            const auto hosts = host_->seen().hosts;
            auto it = hosts.find(frame_);
            return it != hosts.end() && it->second.visible && it->second.active;
        })) << "the frame's host window is never shown and active";
    }

    void TearDown() override
    {
        if (hmq_)
            WinDestroyMsgQueue(hmq_);
        if (hab_)
            WinTerminate(hab_);
        if (desk_.joinable()) {
            const char request = 1;
            (void)!::write(close_[1], &request, 1);
            desk_.join();
        }
        server_.reset();
        ::close(close_[0]);
        ::close(close_[1]);
    }

    // Runs the message loop until done() holds; false when it still does not after the patience.
    template <class F> bool RunUntil(F done)
    {
        const USHORT waker = WinStartTimer(hab_, NULLHANDLE, 0, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QMSG q;
        while (!done() && std::chrono::steady_clock::now() < deadline && WinGetMsg(hab_, &q, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab_, &q);
        WinStopTimer(hab_, NULLHANDLE, waker);
        return done();
    }

    bool HasHeard(const std::string& line)
    {
        for (const std::string& heard : Heard())
            if (heard == line)
                return true;
        return false;
    }

    ULONG Style() { return StyleOf(frame_); }

    pm::test::ScopedRuntimeDir dir_;
    std::unique_ptr<pm::desktop::DesktopServer> server_;
    FakeHost* host_ = nullptr;
    int close_[2] = {-1, -1};
    std::thread desk_;
    HAB hab_ = NULLHANDLE;
    HMQ hmq_ = NULLHANDLE;
    HWND frame_ = NULLHANDLE, client_ = NULLHANDLE;
};

// Asks done() every few milliseconds until it holds; false after the patience.
template <class F> bool Eventually(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

std::string Command(USHORT command, USHORT source)
{
    return "syscommand " + std::to_string(command) + " from " + std::to_string(source);
}

TEST_F(SeamlessDesk, AFramesShapeAndTheWindowManagersGoBothWaysOnce)
{
    const auto shape = [&] { return host_->seen().hosts[frame_].shape; };
    EXPECT_EQ(host_->seen().hosts[frame_].pid, static_cast<std::uint32_t>(::getpid()));

    // The frame's own minimise reaches the desktop.
    WinSendMsg(frame_, WM_SYSCOMMAND, MPFROMSHORT(SC_MINIMIZE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    ASSERT_TRUE(RunUntil([&] { return shape() == HostShape::kMinimized; }));

    // The window manager says so too, then restores it: only the restore is a command.
    const std::uint32_t frame = frame_;
    host_->Report([frame](InputSink& sink) { sink.OnHostShape(frame, HostShape::kMinimized); });
    host_->Report([frame](InputSink& sink) { sink.OnHostShape(frame, HostShape::kNormal); });
    ASSERT_TRUE(RunUntil([&] { return shape() == HostShape::kNormal && !(Style() & WS_MINIMIZED); }));
    const std::vector<std::string> restore{Command(SC_MINIMIZE, CMDSRC_OTHER), Command(SC_RESTORE, CMDSRC_OTHER)};
    EXPECT_EQ(Heard(), restore);

    // Maximised by the window manager, the frame takes its place: the work area it gives. Both
    // reach the program while its thread is busy, as a program's often is: it takes them in order.
    host_->Report([frame](InputSink& sink) {
        sink.OnHostShape(frame, HostShape::kMaximized);
        sink.OnHostPlaced(frame, 0, 30, 640, 450);
    });
    ASSERT_TRUE(Eventually([&] { return host_->seen().hosts[frame_].y == 30; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(RunUntil([&] {
        return shape() == HostShape::kMaximized && (Style() & WS_MAXIMIZED) && PlaceOf(frame_) == Place{0, 30, 640, 450};
    })) << "at " << PlaceOf(frame_);
    EXPECT_TRUE(HasHeard(Command(SC_MAXIMIZE, CMDSRC_OTHER)));

    // Restored by the window manager to where it was, the frame is normal there: its place before
    // the maximise was kept as its normal place, not the window manager's work area.
    host_->Report([frame](InputSink& sink) {
        sink.OnHostShape(frame, HostShape::kNormal);
        sink.OnHostPlaced(frame, 100, 100, 300, 200);
    });
    ASSERT_TRUE(Eventually([&] { return host_->seen().hosts[frame_].y == 100; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(RunUntil([&] {
        return shape() == HostShape::kNormal && !(Style() & WS_MAXIMIZED) && PlaceOf(frame_) == Place{100, 100, 300, 200};
    })) << "at " << PlaceOf(frame_);

    // Its close is the system menu's.
    host_->Report([frame](InputSink& sink) { sink.OnHostClose(frame); });
    ASSERT_TRUE(RunUntil([&] { return HasHeard("close"); }));
    EXPECT_TRUE(HasHeard(Command(SC_CLOSE, CMDSRC_MENU)));
}

TEST_F(SeamlessDesk, AMoveOfTheWindowManagerMovesTheFrame)
{
    const std::uint32_t frame = frame_;
    host_->Report([frame](InputSink& sink) { sink.OnHostPlaced(frame, 20, 40, 320, 220); });
    ASSERT_TRUE(RunUntil([&] {
        const auto host = host_->seen().hosts[frame_];
        return PlaceOf(frame_) == Place{20, 40, 320, 220} && host.x == 20 && host.cx == 320;
    })) << "at " << PlaceOf(frame_);
    EXPECT_TRUE(Heard().empty()) << "a move is no system command";
}

TEST_F(SeamlessDesk, ATitleBarPressHandsTheMoveToTheWindowManager)
{
    const Place place = PlaceOf(frame_);
    // Inside the title bar, below the sizing border at the top: the frame's move.
    const std::int32_t x = place.x + place.cx / 2, y = place.y + place.cy - 12;
    host_->Report([x, y](InputSink& sink) {
        sink.OnPointer(WM_MOUSEMOVE, x, y);
        sink.OnPointer(WM_BUTTON1DOWN, x, y);
    });
    ASSERT_TRUE(RunUntil([&] { return !host_->seen().moves.empty(); }));
    EXPECT_EQ(host_->seen().moves, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{frame_, 0}}));
    // The window manager follows the pointer: the desktop moves nothing itself, by the time what
    // it reports after the motion has come.
    const std::uint32_t frame = frame_;
    host_->Report([x, y, frame](InputSink& sink) {
        sink.OnPointer(WM_MOUSEMOVE, x + 50, y - 50);
        sink.OnPointer(WM_BUTTON1UP, x + 50, y - 50);
        sink.OnHostClose(frame);
    });
    ASSERT_TRUE(RunUntil([&] { return HasHeard("close"); }));
    EXPECT_EQ(PlaceOf(frame_), (Place{100, 100, 300, 200}));
}

TEST_F(SeamlessDesk, EachWindowShowsItsOwnDamageAndNothingComposesTheScreen)
{
    ASSERT_TRUE(RunUntil([&] { return host_->seen().hosts[frame_].presented > 0; }));
    const std::size_t before = host_->seen().hosts[frame_].presented;
    WinInvalidateRect(client_, nullptr, FALSE);
    ASSERT_TRUE(RunUntil([&] { return host_->seen().hosts[frame_].presented > before; }));
    EXPECT_EQ(host_->seen().composed, 0);
}

} // namespace
