// The keyboard focus across activations: a top-level window that is activated again gives the focus
// back to the child that last had it, and to itself when that child is gone.
#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace pm::test {
namespace {

TEST(Focus, ActivationAfterTheFocusedChildIsDestroyedFallsBackToTheWindowAndLosesNoKey)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window One 10 10 200 150 0000ff");
    ReadUntil(*client, "window");
    client->WriteLine("child One Inner 7 10 10 50 40");
    ReadUntil(*client, "child");
    client->WriteLine("window Two 300 10 200 150 00ff00");
    ReadUntil(*client, "window");
    client->WriteLine("sethook TESTHOOK TESTHOOKPROC");
    ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");

    client->WriteLine("focus Inner");
    ReadUntil(*client, "focused");
    client->WriteLine("focus Two");
    ReadUntil(*client, "focused");
    client->WriteLine("destroy Inner");
    ASSERT_EQ(ReadUntil(*client, "destroy"), "destroyed");
    ASSERT_EQ(desktop.Pmctl({"activate", "One"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_SETFOCUS One"), "WM_SETFOCUS One 1");
    client->WriteLine("queryfocus");
    EXPECT_EQ(ReadUntil(*client, "focus "), "focus One");

    ASSERT_EQ(desktop.Pmctl({"type", "abc"}).status, 0);
    // Each character's press and release: the hook sees it, then the window.
    for (const char c : std::string("abc"))
        for (const char* up : {"0", "1"}) {
            EXPECT_EQ(ReadUntil(*client, "hook"), "hook " + std::to_string(client->pid()) + " 0 " + up);
            const std::string line = ReadUntil(*client, "WM_CHAR");
            EXPECT_EQ(line.substr(0, 11), "WM_CHAR One") << line;
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(static_cast<int>(c))) << line;
        }
}

} // namespace
} // namespace pm::test
