// The session's keys for a desktop of many X windows: a key typed while the X focus is in any of
// the desktop's windows is the desktop's own and not reported; in another program's window it is,
// with the pointer's place on the root window.
#include "x_session_keys.h"

#include "x_session.h"

#include <gtest/gtest.h>
#include <pm/win.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>
#include <memory>
#include <set>
#include <utility>
#include <thread>
#include <vector>

namespace pm::desktop {
namespace {

using pm::test::WindowManager;

class SessionKeysOfHostWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pm::test::HaveSession(WindowManager::kOpenbox))
            GTEST_SKIP() << "no openbox session on this machine";
        session_ = std::make_unique<pm::test::XSession>(WindowManager::kOpenbox);
        ASSERT_TRUE(session_->ok());
        x_ = session_->display();
        // Two windows of the desktop's and one of another program's, side by side.
        for (int i = 0; i < 3; ++i) {
            const Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 50 + i * 250, 50, 200, 200, 0, 0, 0);
            XMapWindow(x_, w);
            windows_.push_back(w);
        }
        XSync(x_, False);
        desktop_ = {windows_[0], windows_[1]};
        std::string error;
        keys_ = XSessionKeys::Open(
            0, [this](unsigned long w) { return desktop_.count(w) > 0; }, protocol::kHostKeysKeys, error);
        ASSERT_TRUE(keys_) << error;
        keys_->Observe(true);
        for (Window w : windows_)
            ASSERT_TRUE(Viewable(w));
    }

    bool Viewable(Window w)
    {
        for (int i = 0; i < 200; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The middle of a window, on the root.
    std::pair<int, int> Middle(Window w)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 100, 100, &x, &y, &child);
        return {x, y};
    }

    // F5 pressed and released with the focus as given; the key-downs reported.
    std::vector<XSessionKeys::Key> TypeF5(Window focus, int pointer_x, int pointer_y)
    {
        XTestFakeMotionEvent(x_, 0, pointer_x, pointer_y, CurrentTime);
        XSetInputFocus(x_, focus, RevertToPointerRoot, CurrentTime);
        XSync(x_, False);
        const KeyCode f5 = XKeysymToKeycode(x_, XK_F5);
        XTestFakeKeyEvent(x_, f5, True, CurrentTime);
        XTestFakeKeyEvent(x_, f5, False, CurrentTime);
        XSync(x_, False);
        std::vector<XSessionKeys::Key> downs;
        bool up = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        while (!up && std::chrono::steady_clock::now() < until) {
            pollfd p{keys_->Fd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            keys_->Dispatch([&](const XSessionKeys::Key& k) {
                if (k.key.fs & KC_KEYUP)
                    up = true;
                else
                    downs.push_back(k);
            });
        }
        return downs;
    }

    std::unique_ptr<pm::test::XSession> session_;
    Display* x_ = nullptr;
    std::vector<Window> windows_;
    std::set<unsigned long> desktop_;
    std::unique_ptr<XSessionKeys> keys_;
};

TEST_F(SessionKeysOfHostWindows, AKeyInAnyOfTheDesktopsWindowsIsItsOwn)
{
    const auto [x0, y0] = Middle(windows_[0]);
    const auto [x2, y2] = Middle(windows_[2]);
    EXPECT_TRUE(TypeF5(windows_[0], x0, y0).empty());
    EXPECT_TRUE(TypeF5(windows_[1], x0, y0).empty()) << "the second window is the desktop's too";
    const auto other = TypeF5(windows_[2], x2, y2);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].key.vk, VK_F5);
    EXPECT_EQ(other[0].x, x2) << "the pointer on the root window";
    EXPECT_EQ(other[0].y, y2);
}

} // namespace
} // namespace pm::desktop
