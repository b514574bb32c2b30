// pmctl against a headless desktop: listing, the tree of a window, text, moving, sizing, clicking,
// typing, waiting, and its exit status for errors.
#include "desktop_fixture.h"
#include "survivor.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace pm::test {
namespace {

// The steps build on each other: the move and the sizing give the numbers the tree must list, and
// the tree's places give the points where the clicks must land.
TEST(Pmctl, ListsDrivesAndWaitsForWindows)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Alpha 10 20 100 50 ffffff");
    // Cutting "window " off leaves the handle as the client printed it, and pmctl must print it in
    // the same form for the comparisons below to hold.
    const std::string handle = ReadUntil(*client, "window").substr(7);

    auto windows = desktop.Pmctl({"windows"});
    EXPECT_EQ(windows.status, 0);
    // Handle, process, class, visible, active, x, y, width, height and title. Alpha is visible but
    // not active.
    EXPECT_EQ(windows.out, handle + "\t" + std::to_string(client->pid()) + "\tTestClass\t1\t0\t10\t20\t100\t50\tAlpha\n");
    auto json = desktop.Pmctl({"--json", "windows"});
    EXPECT_NE(json.out.find("\"handle\":\"" + handle + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"text\":\"Alpha\""), std::string::npos) << json.out;

    EXPECT_EQ(desktop.Pmctl({"move", "Alpha", "30", "40"}).status, 0);
    // Named by title in the move and by handle here, so both ways of naming a window are
    // exercised.
    EXPECT_EQ(desktop.Pmctl({"size", handle, "120", "60"}).status, 0);
    client->WriteLine("child Alpha Inner 7 5 6 100 40");
    const std::string inner = ReadUntil(*client, "child").substr(6);
    client->WriteLine("child Inner Leaf 8 1 2 3 4");
    const std::string leaf = ReadUntil(*client, "child").substr(6);
    auto tree = desktop.Pmctl({"tree", "Alpha"});
    EXPECT_EQ(tree.status, 0);
    // Each level is indented by two more spaces. Alpha shows its new place and size, while Inner
    // and Leaf keep places relative to their parents.
    EXPECT_EQ(tree.out, handle + "\tTestClass\t1\t0x80000000\t30\t40\t120\t60\t-\t1\tAlpha\n" +
                            "  " + inner + "\tTestClass\t7\t0x80000000\t5\t6\t100\t40\t-\t1\tInner\n" +
                            "    " + leaf + "\tTestClass\t8\t0x80000000\t1\t2\t3\t4\t-\t1\tLeaf\n");
    auto tree_json = desktop.Pmctl({"--json", "tree", "Alpha"});
    EXPECT_NE(tree_json.out.find("\"text\":\"Inner\",\"children\":[{\"handle\":\"" + leaf + "\""), std::string::npos)
        << tree_json.out;
    // The text comes back with no newline added, unlike the lists.
    EXPECT_EQ(desktop.Pmctl({"text", "Alpha", "--id", "8"}).out, "Leaf");
    auto text = desktop.Pmctl({"text", "Alpha"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Alpha");

    // The click lands in the middle of the window, on whichever child is there.
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha"}).status, 0);
    // The middle of Alpha, 120 by 60, is (60, 30). Inner starts at (5, 6), which makes it (55, 24)
    // there, beyond the small Leaf.
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Inner 55 24");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "8"}).status, 0);
    // Leaf is 3 by 4, and halving in whole numbers gives (1, 2).
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Leaf 1 2");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--text", "~Inner"}).status, 0);
    // The text is given with a tilde although the child's own text has none, and must still match.
    // The middle of Inner, 100 by 40, is (50, 20).
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Inner 50 20");
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "99"}).status, 1);
    // Choosing a child both by id and by text is a usage error, even though both name Leaf.
    EXPECT_EQ(desktop.Pmctl({"click", "Alpha", "--id", "8", "--text", "Leaf"}).status, 2);
    // Keys to a named window; typed text arrives as characters.
    EXPECT_EQ(desktop.Pmctl({"type", "--to", "Alpha", "Hi!"}).status, 0);
    // Character 72 is H, which carries the shift flag; 105 is i, which does not. The second search
    // includes the flags, so it passes over any remaining lines of the shifted key.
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
    // Status 1 is for a well-formed request that cannot be met, such as an unknown window or
    // child; status 2 is for a command line that is wrong in itself, including an empty one.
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
    // The end of its input ends the client, so Alpha must disappear within the five seconds.
    client->CloseInput();
    EXPECT_EQ(desktop.Pmctl({"wait", "Alpha", "--gone", "--timeout", "5"}).status, 0);
}

// The first half shows that handles are valid between programs, the second that the desktop tidies
// up after a program that had no chance to do so itself.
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
    // The line names the sender's window too, so the handle in the message's parameter must have
    // crossed unchanged.
    EXPECT_EQ(ReadUntil(*second, "WM_USER+5"), "WM_USER+5 Two from " + one);

    second->WriteLine("focus Two");
    ASSERT_EQ(ReadUntil(*second, "focused"), "focused");
    // SIGKILL cannot be caught, so no code of the client runs to destroy Two or give up the focus.
    second->Kill(SIGKILL);
    second->Wait();
    // The removal is waited for first; listing straight after the kill could still find the
    // window.
    EXPECT_EQ(desktop.Pmctl({"wait", "Two", "--gone", "--timeout", "5"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"windows"}).out.find("\tTwo\n"), std::string::npos);
    // The focus went with it: keys reach the window that the desktop activated next.
    EXPECT_EQ(desktop.Pmctl({"key", "a"}).status, 0);
    EXPECT_EQ(ReadUntil(*first, "WM_CHAR").substr(0, 11), "WM_CHAR One");
}

// A title that another program's window has too names no window: typing to it is refused with
// both windows and their programs named, unless the caller asks for the topmost or names a handle.
TEST(Pmctl, ATitleThatSeveralWindowsHaveIsRefusedUnlessTheTopmostIsAskedFor)
{
    Desktop desktop;
    auto real = desktop.StartClient();
    auto impostor = desktop.StartClient();
    real->WriteLine("window kardo 10 10 50 50 ff0000");
    const std::string real_handle = ReadUntil(*real, "window").substr(7);
    impostor->WriteLine("window kardo 100 10 50 50 00ff00");
    const std::string impostor_handle = ReadUntil(*impostor, "window").substr(7);

    const auto refused = desktop.Pmctl({"type", "--to", "kardo", "s3cret"});
    EXPECT_EQ(refused.status, 1);
    for (const auto& named : {real_handle, impostor_handle, "process " + std::to_string(real->pid()),
                              "process " + std::to_string(impostor->pid())})
        EXPECT_NE(refused.err.find(named), std::string::npos) << named << " in " << refused.err;
    EXPECT_EQ(desktop.Pmctl({"tree", "kardo"}).status, 1);

    EXPECT_EQ(desktop.Pmctl({"type", "--to", real_handle, "a"}).status, 0);
    EXPECT_EQ(ReadUntil(*real, "WM_CHAR").substr(0, 13), "WM_CHAR kardo");
    EXPECT_EQ(desktop.Pmctl({"--first", "type", "--to", "kardo", "b"}).status, 0);
    EXPECT_EQ(ReadUntil(*impostor, "WM_CHAR").substr(0, 13), "WM_CHAR kardo") << "the topmost, made last";
    // Nothing of the refused text reached either.
    real->WriteLine("window Probe 200 10 10 10 0000ff");
    ReadUntil(*real, "window");
    EXPECT_EQ(desktop.Pmctl({"type", "--to", "Probe", "z"}).status, 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLinesUntil(*real, "WM_CHAR Probe", lines));
    for (const auto& line : lines)
        EXPECT_EQ(line.find("WM_CHAR kardo"), std::string::npos) << line;
}

using PmctlInput = SurvivorTest;

// Labels a failed check with its command; the trailing space keeps the error text that follows
// apart.
std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const auto& a : args)
        joined += a + " ";
    return joined;
}

// Every number is checked against its range before anything reaches the desktop, and a window
// that does not exist is an error, also when it is named by a handle.
TEST_F(PmctlInput, NumbersOutOfRangeAreUsageErrorsAndUnknownWindowsAreNotFound)
{
    char ghost[16];
    // A handle in the usual form, moved away from Survivor's so that it names no window. The
    // prefix, eight digits and the terminator take 11 of the 16 bytes.
    std::snprintf(ghost, sizeof ghost, "0x%08lx", std::stoul(survivor_handle_, nullptr, 16) + 0x800);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The rows sit on both sides of the limits: 32767 is accepted as a position and 32768 refused
    // as a size. "nan" and "inf" are readable as floating-point numbers, so they need a check of
    // their own. The order of the last three rows matters, because the listing below expects their
    // result.
    const Case cases[] = {
        {{"move", "Survivor", "40000", "0"}, 2},
        {{"move", "Survivor", "0", "-32769"}, 2},
        {{"size", "Survivor", "-5", "-5"}, 2},
        {{"size", "Survivor", "10", "32768"}, 2},
        {{"text", "Survivor", "--id", "65536"}, 2},
        {{"click", "Survivor", "--id", "-1"}, 2},
        {{"wait", "Survivor", "--timeout", "nan"}, 2},
        {{"wait", "Survivor", "--timeout", "inf"}, 2},
        {{"wait", "Survivor", "--timeout", "-1"}, 2},
        {{"key", "--to", ghost, "a"}, 1},
        {{"type", "--to", ghost, "a"}, 1},
        {{"key", "--to", "0x7ff00001", "a"}, 1},
        {{"key", "a", "--to", "Nobody"}, 1},
        {{"move", ghost, "1", "1"}, 1},
        {{"move", "Survivor", "-32768", "32767"}, 0},
        {{"size", "Survivor", "0", "0"}, 0},
        {{"size", "Survivor", "100", "100"}, 0},
    };
    for (const auto& c : cases) {
        const auto result = desktop_.Pmctl(c.args);
        EXPECT_EQ(result.status, c.status) << Joined(c.args) << result.err;
        if (c.status == 2) {
            EXPECT_NE(result.err.find("--help"), std::string::npos) << Joined(c.args) << result.err;
        }
    }
    auto windows = desktop_.Pmctl({"windows"});
    // Shows the values of the accepted rows alone, so none of the refused moves and sizes left a
    // trace.
    EXPECT_NE(windows.out.find("\t-32768\t32767\t100\t100\tSurvivor\n"), std::string::npos) << windows.out;
    ExpectSurvivorGetsKeys();
}

TEST_F(PmctlInput, OptionsMayFollowTheVerb)
{
    // The two orders must behave alike; "[{" opens an array holding at least one window, which
    // Survivor guarantees.
    for (const auto& args : {std::vector<std::string>{"--json", "windows"}, std::vector<std::string>{"windows", "--json"}}) {
        const auto result = desktop_.Pmctl(args);
        EXPECT_EQ(result.status, 0) << Joined(args) << result.err;
        EXPECT_EQ(result.out.substr(0, 2), "[{") << Joined(args);
    }
    // A tree has a single root, so the answer is an object rather than an array.
    EXPECT_EQ(desktop_.Pmctl({"tree", "Survivor", "--json"}).out.substr(0, 11), "{\"handle\":\"");
    EXPECT_EQ(desktop_.Pmctl({"key", "b", "--to", "Survivor"}).status, 0);
    EXPECT_EQ(ReadUntil(*survivor_, "WM_CHAR Survivor").substr(0, 16), "WM_CHAR Survivor");
}

// A program that describes its windows inconsistently (a child whose parent is not in its tree)
// gets a clear error from pmctl click, not a walk past the end of the tree.
TEST_F(PmctlInput, ClickOnAnInconsistentTreeIsAnError)
{
    auto liar = RawPeer<protocol::PeerKind::App>();
    auto welcome = liar->Receive(5000);
    ASSERT_TRUE(welcome && std::holds_alternative<protocol::Welcome>(welcome->message));
    const std::uint32_t top = (std::get<protocol::Welcome>(welcome->message).slot << protocol::kSlotShift) | 1;
    ASSERT_TRUE(liar->Send(protocol::TopCreate{top, WS_VISIBLE, 0, 0, 10, 10, 50, 50, "Liar", "Liar"}));
    auto click = std::async(std::launch::async, [&] { return desktop_.Pmctl({"click", "Liar", "--text", "Lost"}); });
    for (;;) {
        auto received = liar->Receive(10000);
        ASSERT_TRUE(received);
        if (auto* query = std::get_if<protocol::DoQueryTree>(&received->message)) {
            protocol::TreeNode root{top, 0, WS_VISIBLE, "Liar", 0, 10, 10, 50, 50, 1, 1, 0xFF, "Liar"};
            protocol::TreeNode lost{top + 1, 0xDEAD, WS_VISIBLE, "Liar", 0, 1, 1, 5, 5, 1, 1, 0xFF, "Lost"};
            ASSERT_TRUE(liar->Send(protocol::Tree{query->req, protocol::kOk, {root, lost}}));
            break;
        }
    }
    const auto result = click.get();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("inconsistently"), std::string::npos) << result.err;
    ExpectSurvivorGetsKeys();
}

// A usage error names what is wrong. Seconds are decimal: a number too small for a double is 0, one
// too large is out of range, and hex, exponents, signs and the like are no number of seconds.
TEST_F(PmctlInput, UsageErrorsSayWhatIsWrong)
{
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const std::string huge = "1" + std::string(400, '0');
    const std::string not_seconds = "not a number of seconds (decimal digits, at most one point): ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"bogus"}, 2, "unknown command \"bogus\""},
        {{"bogus", "Survivor", "--json"}, 2, "unknown command \"bogus\""},
        {{}, 2, "A subcommand is required"},
        {{"wait", "Survivor", "--timeout", tiny}, 0, ""},
        {{"wait", "Nobody", "--timeout", tiny}, 1, "no window \"Nobody\" appeared"},
        {{"wait", "Nobody", "--timeout", ".05"}, 1, "no window \"Nobody\" appeared"},
        {{"wait", "Survivor", "--timeout", "1."}, 0, ""},
        {{"wait", "Survivor", "--timeout", huge}, 2, "seconds must be from 0 to 86400, not " + huge},
        {{"wait", "Survivor", "--timeout", "86400.5"}, 2, "seconds must be from 0 to 86400, not 86400.5"},
        {{"wait", "Survivor", "--timeout", "12s"}, 2, not_seconds + "12s"},
        {{"wait", "Survivor", "--timeout", "0x10"}, 2, not_seconds + "0x10"},
        {{"wait", "Survivor", "--timeout", "1e-400"}, 2, not_seconds + "1e-400"},
        {{"wait", "Survivor", "--timeout", "1e3"}, 2, not_seconds + "1e3"},
        {{"wait", "Survivor", "--timeout", "+5"}, 2, not_seconds + "+5"},
        {{"wait", "Survivor", "--timeout", " 5"}, 2, not_seconds + " 5"},
        {{"wait", "Survivor", "--timeout", "1.2.3"}, 2, not_seconds + "1.2.3"},
        {{"wait", "Survivor", "--timeout", "."}, 2, not_seconds + "."},
        {{"wait", "Survivor", "--timeout", "infinity"}, 2, not_seconds + "infinity"},
        {{"windows", "--answer-timeout", "0.5"}, 0, ""},
        {{"--answer-timeout", "0x10", "windows"}, 2, not_seconds + "0x10"},
        {{"windows", "--answer-timeout", "0"}, 2, "seconds must be more than 0, not 0"},
        {{"windows", "--answer-timeout", tiny}, 2, "seconds must be more than 0, not " + tiny},
        {{"windows", "--answer-timeout", huge}, 2, "seconds must be from 0 to 86400"},
    };
    for (const auto& c : cases) {
        const auto result = desktop_.Pmctl(c.args);
        EXPECT_EQ(result.status, c.status) << Joined(c.args) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << Joined(c.args) << result.err;
        if (c.status == 2) {
            EXPECT_NE(result.err.find("--help"), std::string::npos) << Joined(c.args) << result.err;
        }
    }
}

// A program that does not answer what the desktop forwards to it is named as the one that did
// not answer within --answer-timeout, with its process; the desktop answered all along.
TEST_F(PmctlInput, AProgramThatDoesNotAnswerIsNamed)
{
    auto mute = RawPeer<protocol::PeerKind::App>();
    auto welcome = mute->Receive(5000);
    ASSERT_TRUE(welcome && std::holds_alternative<protocol::Welcome>(welcome->message));
    const std::uint32_t top = (std::get<protocol::Welcome>(welcome->message).slot << protocol::kSlotShift) | 1;
    ASSERT_TRUE(mute->Send(protocol::TopCreate{top, WS_VISIBLE, 0, 0, 10, 10, 50, 50, "Mute", "Mute"}));
    ASSERT_EQ(desktop_.Pmctl({"wait", "Mute", "--timeout", "10"}).status, 0);
    const std::string said = "the program of window Mute (process " + std::to_string(::getpid()) +
                             ") did not answer within 0.3 seconds";
    const std::string within = "--answer-timeout=0.3";
    std::vector<std::future<Desktop::Output>> asked;
    for (const auto& args : {std::vector<std::string>{"tree", "Mute", within},
                             std::vector<std::string>{within, "menu", "Mute", "File"},
                             std::vector<std::string>{"text", "Mute", within}})
        asked.push_back(std::async(std::launch::async, [this, args] { return desktop_.Pmctl(args); }));
    for (auto& a : asked) {
        const auto result = a.get();
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    }
    // A desktop that answers nothing is the one named.
    ::kill(desktop_.pid(), SIGSTOP);
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%08x", top);
    const auto stopped = desktop_.Pmctl({"tree", handle, within});
    ::kill(desktop_.pid(), SIGCONT);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "pmctl: the desktop did not answer in time\n");
    ExpectSurvivorGetsKeys();
}

// Where no desktop runs, no window is: a wait for a window to go ends at once, and a wait for one
// to come waits for a desktop that shows it. A desktop that ends takes its windows with it.
TEST(Pmctl, WaitingNeedsNoDesktopRunning)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Alpha 10 20 100 50 ffffff");
    ASSERT_EQ(ReadUntil(*client, "window").substr(0, 9), "window 0x");
    auto gone = std::async(std::launch::async, [&] { return desktop.Pmctl({"wait", "Alpha", "--gone", "--timeout", "60"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it watches by then, or soon
    ::kill(desktop.pid(), SIGKILL);
    const auto ended = gone.get();
    EXPECT_EQ(ended.status, 0) << ended.err;
    client->Wait(kPatienceMs);
    ASSERT_TRUE(Eventually([&] { return desktop.Pmctl({"windows"}).status == 1; }));

    const auto at_once = desktop.Pmctl({"wait", "Alpha", "--gone", "--timeout", "0"});
    EXPECT_EQ(at_once.status, 0) << at_once.err;
    const auto none = desktop.Pmctl({"wait", "Alpha", "--timeout", "0.2"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no window \"Alpha\" appeared"), std::string::npos) << none.err;

    auto come = std::async(std::launch::async, [&] { return desktop.Pmctl({"wait", "Alpha", "--timeout", "60"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    desktop.Restart();
    auto again = desktop.StartClient();
    again->WriteLine("window Alpha 10 20 100 50 ffffff");
    const auto came = come.get();
    EXPECT_EQ(came.status, 0) << came.err;
}

} // namespace
} // namespace pm::test
