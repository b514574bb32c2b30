// pmctl against a headless desktop: listing, the tree of a window, text, moving, sizing, clicking,
// typing, waiting, and its exit status for errors.
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <signal.h>

namespace pm::test {
namespace {

TEST(Pmctl, ListsDrivesAndWaitsForWindows)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Alpha 10 20 100 50 ffffff");
    const std::string handle = ReadUntil(*client, "window").substr(7);

    auto windows = desktop.Pmctl({"windows"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(windows.out, handle + "\t" + std::to_string(client->pid()) + "\tTestClass\t1\t0\t10\t20\t100\t50\tAlpha\n");
    auto json = desktop.Pmctl({"--json", "windows"});
    EXPECT_NE(json.out.find("\"handle\":\"" + handle + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"text\":\"Alpha\""), std::string::npos) << json.out;

    EXPECT_EQ(desktop.Pmctl({"move", "Alpha", "30", "40"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"size", handle, "120", "60"}).status, 0);
    client->WriteLine("child Alpha Inner 7 5 6 100 40");
    const std::string inner = ReadUntil(*client, "child").substr(6);
    client->WriteLine("child Inner Leaf 8 1 2 3 4");
    const std::string leaf = ReadUntil(*client, "child").substr(6);
    auto tree = desktop.Pmctl({"tree", "Alpha"});
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(tree.out, handle + "\tTestClass\t1\t0x80000000\t30\t40\t120\t60\t-\t1\tAlpha\n" +
                            "  " + inner + "\tTestClass\t7\t0x80000000\t5\t6\t100\t40\t-\t1\tInner\n" +
                            "    " + leaf + "\tTestClass\t8\t0x80000000\t1\t2\t3\t4\t-\t1\tLeaf\n");
    auto tree_json = desktop.Pmctl({"--json", "tree", "Alpha"});
    EXPECT_NE(tree_json.out.find("\"text\":\"Inner\",\"children\":[{\"handle\":\"" + leaf + "\""), std::string::npos)
        << tree_json.out;
    EXPECT_EQ(desktop.Pmctl({"text", "Alpha", "--id", "8"}).out, "Leaf");
    auto text = desktop.Pmctl({"text", "Alpha"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Alpha");

    // The click lands in the middle of the window, on whichever child is there.
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Inner 55 24");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "8"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Leaf 1 2");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--text", "~Inner"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Inner 50 20");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "99"}).status, 1);
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "8", "--text", "Leaf"}).status, 2);
    // Keys to a named window; typed text arrives as characters.
    EXPECT_EQ(desktop.Pmctl({"type", "--to", "Alpha", "Hi!"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Alpha " + std::to_string(KC_CHAR | KC_SCANCODE | KC_SHIFT) + " 0 72");
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR Alpha " + std::to_string(KC_CHAR | KC_SCANCODE) + " "),
              "WM_CHAR Alpha " + std::to_string(KC_CHAR | KC_SCANCODE) + " 0 105");
    EXPECT_EQ(desktop.Pmctl({"wait", "Alpha", "--timeout", "1"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"wait", "Beta", "--timeout", "0.2"}).status, 1);

    // Not found, refused and usage errors.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"tree", "Nobody"}, 1},        {{"activate", "0x7fffffff"}, 1}, {{"text", "Alpha", "--id", "9"}, 1},
        {{"key", "NoSuchKey"}, 2},      {{"frobnicate"}, 2},             {{"move", "Alpha", "x", "1"}, 2},
        {{"key", "--down", "--up", "a"}, 2}, {{}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(desktop.Pmctl(c.args).status, c.status) << joined;
    }
    client->CloseInput();
    EXPECT_EQ(desktop.Pmctl({"wait", "Alpha", "--gone", "--timeout", "5"}).status, 0);
}

TEST(Pmctl, AKilledProgramsWindowsGoAndItsPostsStillCross)
{
    Desktop desktop;
    auto first = desktop.StartClient();
    auto second = desktop.StartClient();
    first->WriteLine("window One 10 10 50 50 ff0000");
    const std::string one = ReadUntil(*first, "window").substr(7);
    second->WriteLine("window Two 100 10 50 50 00ff00");
    const std::string two = ReadUntil(*second, "window").substr(7);

    // A message posted to another program's window travels through the desktop.
    first->WriteLine("post One " + two);
    EXPECT_EQ(ReadUntil(*first, "post"), "posted");
    EXPECT_EQ(ReadUntil(*second, "WM_USER+5"), "WM_USER+5 Two from " + one);

    second->WriteLine("focus Two");
    ASSERT_EQ(ReadUntil(*second, "focused"), "focused");
    second->Kill(SIGKILL);
    second->Wait();
    EXPECT_EQ(desktop.Pmctl({"wait", "Two", "--gone", "--timeout", "5"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"windows"}).out.find("\tTwo\n"), std::string::npos);
    // The focus went with it: keys reach the window that the desktop activated next.
    EXPECT_EQ(desktop.Pmctl({"key", "a"}).status, 0);
    EXPECT_EQ(ReadUntil(*first, "WM_CHAR").substr(0, 11), "WM_CHAR One");
}

} // namespace
} // namespace pm::test
