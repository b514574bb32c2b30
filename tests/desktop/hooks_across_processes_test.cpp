// Two PM programs on one headless desktop and a third that sets a system input hook from a module:
// the hook runs in whichever program reads the key, loaded there by name, and leaves every chain
// when its owner is killed.
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace pm::test {
namespace {

const std::string kF5 = std::to_string(VK_F5);

// Polls a client's view of the hook chain until it is the expected one.
bool ChainBecomes(TestProcess& client, const std::string& expected)
{
    return Eventually([&] {
        client.WriteLine("chain");
        return ReadUntil(client, "chain") == expected;
    });
}

// Everything a client printed before it answers a ping.
std::vector<std::string> Drain(TestProcess& client)
{
    client.WriteLine("ping");
    std::vector<std::string> lines;
    for (std::string line = client.ReadLine(); !line.empty() && line != "pong"; line = client.ReadLine())
        lines.push_back(line);
    return lines;
}

TEST(HooksAcrossProcesses, KeyRunsTheHookInTheFocusedProgramThenReachesItsWindow)
{
    Desktop desktop;
    auto first = desktop.StartClient();
    auto second = desktop.StartClient();
    auto owner = desktop.StartClient();
    first->WriteLine("window First 10 10 200 100 ff0000");
    ASSERT_EQ(ReadUntil(*first, "window").substr(0, 9), "window 0x");
    second->WriteLine("window Second 300 10 200 100 0000ff");
    ASSERT_EQ(ReadUntil(*second, "window").substr(0, 9), "window 0x");

    owner->WriteLine("sethook TESTHOOK TESTHOOKPROC");
    ASSERT_EQ(ReadUntil(*owner, "hook"), "hooked");
    ASSERT_TRUE(ChainBecomes(*first, "chain TESTHOOK:TESTHOOKPROC:unloaded"));
    ASSERT_TRUE(ChainBecomes(*second, "chain TESTHOOK:TESTHOOKPROC:unloaded"));
    auto hooks = desktop.Pmctl({"hooks"});
    EXPECT_EQ(hooks.status, 0);
    EXPECT_EQ(hooks.out, "TESTHOOK\tTESTHOOKPROC\t" + std::to_string(owner->pid()) + "\n");

    first->WriteLine("focus First");
    ASSERT_EQ(ReadUntil(*first, "focused"), "focused");
    ASSERT_EQ(desktop.Pmctl({"key", "F5"}).status, 0);
    // The hook sees each half of the key in the first program, before its window procedure does.
    const std::string pid = std::to_string(first->pid());
    EXPECT_EQ(ReadUntil(*first, "hook"), "hook " + pid + " " + kF5 + " 0");
    const std::string down = ReadUntil(*first, "WM_CHAR");
    EXPECT_EQ(down, "WM_CHAR First " + std::to_string(KC_VIRTUALKEY | KC_SCANCODE) + " " + kF5 + " 0");
    EXPECT_EQ(ReadUntil(*first, "hook"), "hook " + pid + " " + kF5 + " 1");
    EXPECT_EQ(ReadUntil(*first, "WM_CHAR"),
              "WM_CHAR First " + std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP | KC_LONEKEY) + " " + kF5 +
                  " 0");
    first->WriteLine("maps testhook");
    EXPECT_EQ(ReadUntil(*first, "maps"), "maps yes");
    second->WriteLine("maps testhook");
    EXPECT_EQ(ReadUntil(*second, "maps"), "maps no") << "only a program that reads input loads the hook";

    // Activating the second program moves the focus, and the hook and the key with it.
    ASSERT_EQ(desktop.Pmctl({"activate", "Second"}).status, 0);
    EXPECT_EQ(ReadUntil(*second, "WM_SETFOCUS"), "WM_SETFOCUS Second 1");
    ASSERT_EQ(desktop.Pmctl({"key", "--down", "F5"}).status, 0);
    EXPECT_EQ(ReadUntil(*second, "hook"), "hook " + std::to_string(second->pid()) + " " + kF5 + " 0");
    EXPECT_EQ(ReadUntil(*second, "WM_CHAR").substr(0, 14), "WM_CHAR Second");
    for (const auto& line : Drain(*first))
        EXPECT_TRUE(line.rfind("hook", 0) != 0 && line.rfind("WM_CHAR", 0) != 0) << line;

    // Killing the owner takes the hook out of every chain; the programs drop the module.
    owner->Kill(SIGKILL);
    owner->Wait();
    EXPECT_TRUE(ChainBecomes(*first, "chain"));
    EXPECT_TRUE(ChainBecomes(*second, "chain"));
    first->WriteLine("maps testhook");
    EXPECT_EQ(ReadUntil(*first, "maps"), "maps no");
    EXPECT_EQ(desktop.Pmctl({"hooks"}).out, "");
    ASSERT_EQ(desktop.Pmctl({"key", "F5"}).status, 0);
    EXPECT_EQ(ReadUntil(*second, "WM_CHAR").substr(0, 14), "WM_CHAR Second");
    for (const auto& line : Drain(*second))
        EXPECT_TRUE(line.rfind("hook", 0) != 0) << line;
}

TEST(HooksAcrossProcesses, ReleaseRemovesTheHookAndReleasingAgainIsHarmless)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Only 10 10 100 100 00ff00");
    ReadUntil(*client, "window");
    client->WriteLine("focus Only");
    ReadUntil(*client, "focused");
    client->WriteLine("sethook TESTHOOK TESTHOOKPROC");
    ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");
    ASSERT_TRUE(ChainBecomes(*client, "chain TESTHOOK:TESTHOOKPROC:unloaded"));
    ASSERT_EQ(desktop.Pmctl({"type", "x"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "hook"), "hook " + std::to_string(client->pid()) + " 0 0");
    ASSERT_TRUE(ChainBecomes(*client, "chain TESTHOOK:TESTHOOKPROC:loaded"));

    client->WriteLine("release");
    EXPECT_EQ(ReadUntil(*client, "release"), "released");
    EXPECT_TRUE(ChainBecomes(*client, "chain"));
    client->WriteLine("release");
    EXPECT_EQ(ReadUntil(*client, "release"), "released");
    ASSERT_EQ(desktop.Pmctl({"key", "a"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Only " + std::to_string(KC_CHAR | KC_SCANCODE) + " 0 97");
    for (const auto& line : Drain(*client))
        EXPECT_TRUE(line.rfind("hook", 0) != 0) << line;
}

} // namespace
} // namespace pm::test
