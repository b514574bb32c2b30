// The session's keys on a virtual X display with a window manager (openbox): a plain X program
// has the focus and logs its keys, real key presses come through XTest, and the system input
// hooks of PM programs hear what pmdesk --host-keys lets them hear, as messages of no window, while
// the X program keeps every key.
#include "desktop_fixture.h"
#include "captured_stderr.h"
#include "x_display.h"
#include "text_lines.h"
#include "x_session.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {
namespace {

constexpr const char* kObserving = "the desktop observes the session's keys";

// One line of the logging hook: "keyhook HWND FS VK CH X Y".
struct HookLine {
    unsigned long hwnd = 0;
    unsigned fs = 0, vk = 0, ch = 0;
    bool up() const { return fs & KC_KEYUP; }
};
HookLine ParseHookLine(const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    HookLine h;
    words >> verb >> h.hwnd >> h.fs >> h.vk >> h.ch;
    return h;
}

// Xvfb, openbox, pmdesk --window with its log kept, and the plain X program with the focus.
class Session {
public:
    explicit Session(const std::vector<std::string>& host_keys = {})
    {
        if (!display_.ok())
            return;
        x_ = XOpenDisplay(nullptr);
        if (!x_)
            return;
        wm_ = std::make_unique<TestProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
        if (!Eventually([&] { return WindowManagerManages(x_); }))
            return;
        std::vector<std::string> mode{"--window"};
        mode.insert(mode.end(), host_keys.begin(), host_keys.end());
        desktop_ = std::make_unique<Desktop>(mode);
        logger_ = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_X_KEY_LOGGER});
        const std::string window = logger_->ReadLine(kPatienceMs);
        if (window.rfind("window ", 0) != 0)
            return;
        logger_window_ = std::stoul(window.substr(7));
        ok_ = !DesktopWindow().empty();
    }
    ~Session()
    {
        logger_.reset();
        desktop_.reset();
        wm_.reset();
        if (x_)
            XCloseDisplay(x_);
    }
    bool ok() const { return ok_; }
    Desktop& desktop() { return *desktop_; }
    TestProcess& logger() { return *logger_; }
    std::string Log() const { return log_.Text(); }

    // The X focus to the X program, as the window manager would give it on a click.
    void FocusLogger()
    {
        for (int i = 0; i < 100; ++i) {
            XSetInputFocus(x_, logger_window_, RevertToParent, CurrentTime);
            XSync(x_, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x_, &focus, &revert);
            if (focus == logger_window_)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the X program did not get the focus";
    }
    void Press(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), down, 0);
        XSync(x_, False);
    }
    void Type(KeySym sym)
    {
        Press(sym, true);
        Press(sym, false);
    }
    // The X program's lines up to the release of name, which it must get.
    std::vector<std::string> LoggerUntilRelease(const std::string& name)
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(ReadLinesUntil(*logger_, "release " + name, lines)) << "the X program lost " << name;
        return lines;
    }

private:
    CapturedStderr log_; // first: pmdesk writes its log here
    VirtualDisplay display_;
    Display* x_ = nullptr;
    std::unique_ptr<TestProcess> wm_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TestProcess> logger_;
    unsigned long logger_window_ = 0;
    bool ok_ = false;
};

bool HaveTools()
{
    return ::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/openbox", X_OK) == 0;
}

// The logging hook's lines up to the key-up of vk, which must come.
std::vector<HookLine> HookUntilUp(TestProcess& client, unsigned vk)
{
    std::vector<HookLine> lines;
    for (;;) {
        const std::string line = ReadUntil(client, "keyhook");
        if (line.empty()) {
            std::string heard;
            for (const HookLine& h : lines)
                heard += " " + std::to_string(h.vk) + (h.up() ? "-up" : "-down");
            ADD_FAILURE() << "the hook never heard the key-up of " << vk << "; it heard:" << heard;
            return lines;
        }
        lines.push_back(ParseHookLine(line));
        if (lines.back().vk == vk && lines.back().up())
            return lines;
    }
}

TEST(SessionKeys, AHookHearsTheKeysOfOtherProgramsThatTypeNothingAndNothingTyped)
{
    if (!HaveTools())
        GTEST_SKIP() << "no Xvfb or openbox on this machine";
    Session session;
    ASSERT_TRUE(session.ok()) << "the session did not come up\n" << session.Log();
    session.FocusLogger();

    // No hook: the session's keys are not even looked at.
    session.Type(XK_F6);
    session.LoggerUntilRelease("F6");
    EXPECT_EQ(Count(session.Log(), kObserving), 0) << session.Log();

    auto client = session.desktop().StartClient();
    client->WriteLine("sethook TESTHOOK KEYLOGHOOKPROC");
    ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");
    ASSERT_TRUE(Eventually([&] { return Count(session.Log(), kObserving) == 1; })) << session.Log();
    const auto hooks = session.desktop().Pmctl({"hooks"});
    EXPECT_NE(hooks.err.find("host keys: keys"), std::string::npos) << hooks.err;

    session.FocusLogger();
    session.Press(XK_Shift_L, true);
    session.Type(XK_F6);
    session.Press(XK_Shift_L, false);
    for (KeySym typed : {XK_a, XK_b, XK_c, XK_Return})
        session.Type(typed);
    session.Type(XK_F7);
    // The X program has every key, the hook's TRUE notwithstanding.
    const auto got = session.LoggerUntilRelease("F7");
    for (const char* name : {"F6", "a", "b", "c", "Return"})
        EXPECT_NE(std::find(got.begin(), got.end(), std::string("press ") + name), got.end()) << name;

    const auto heard = HookUntilUp(*client, VK_F7);
    ASSERT_EQ(heard.size(), 4u) << "the hook heard typed keys, or missed a key\n" << session.Log();
    const unsigned kWhole = KC_SCANCODE | KC_VIRTUALKEY;
    EXPECT_EQ(heard[0].vk, static_cast<unsigned>(VK_F6));
    EXPECT_EQ(heard[0].fs, kWhole | KC_SHIFT) << "F6 with Shift held";
    EXPECT_EQ(heard[1].vk, static_cast<unsigned>(VK_F6));
    EXPECT_EQ(heard[1].fs, kWhole | KC_SHIFT | KC_KEYUP);
    EXPECT_EQ(heard[2].fs, kWhole);
    EXPECT_EQ(heard[3].fs, kWhole | KC_KEYUP);
    for (const HookLine& h : heard) {
        EXPECT_EQ(h.hwnd, 0u) << "a key of another program belongs to no window";
        EXPECT_EQ(h.ch, 0u);
    }

    // Released and set again: still said once.
    client->WriteLine("release");
    ASSERT_EQ(ReadUntil(*client, "released"), "released");
    client->WriteLine("sethook TESTHOOK KEYLOGHOOKPROC");
    ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");
    session.Type(XK_F8);
    HookUntilUp(*client, VK_F8);
    EXPECT_EQ(Count(session.Log(), kObserving), 1) << session.Log();
}

TEST(SessionKeys, AskedForEveryKeyTheHookHearsTypedCharactersTooAndOffNothing)
{
    if (!HaveTools())
        GTEST_SKIP() << "no Xvfb or openbox on this machine";
    {
        Session session({"--host-keys", "all"});
        ASSERT_TRUE(session.ok()) << "the session did not come up\n" << session.Log();
        auto client = session.desktop().StartClient();
        client->WriteLine("sethook TESTHOOK KEYLOGHOOKPROC");
        ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");
        EXPECT_NE(session.desktop().Pmctl({"hooks"}).err.find("host keys: all"), std::string::npos);
        ASSERT_TRUE(Eventually([&] { return Count(session.Log(), kObserving) == 1; })) << session.Log();
        session.FocusLogger();
        for (KeySym typed : {XK_a, XK_b, XK_c, XK_F7})
            session.Type(typed);
        session.LoggerUntilRelease("F7");
        std::string typed;
        for (const HookLine& h : HookUntilUp(*client, VK_F7)) {
            EXPECT_EQ(h.hwnd, 0u);
            if (!h.up() && (h.fs & KC_CHAR))
                typed += static_cast<char>(h.ch);
        }
        EXPECT_EQ(typed, "abc");
    }
    {
        Session session({"--host-keys", "off"});
        ASSERT_TRUE(session.ok()) << "the session did not come up\n" << session.Log();
        auto client = session.desktop().StartClient();
        client->WriteLine("sethook TESTHOOK KEYLOGHOOKPROC");
        ASSERT_EQ(ReadUntil(*client, "hook"), "hooked");
        EXPECT_NE(session.desktop().Pmctl({"hooks"}).err.find("host keys: off"), std::string::npos);
        session.FocusLogger();
        session.Type(XK_F7);
        session.LoggerUntilRelease("F7");
        // The key the desktop itself reads afterwards still reaches the hook, the other one never.
        ASSERT_FALSE(FocusedDesktopWindow().empty());
        client->WriteLine("window Typist 100 100 100 100 336699");
        ASSERT_EQ(ReadUntil(*client, "window").substr(0, 9), "window 0x");
        ASSERT_EQ(session.desktop().Pmctl({"activate", "Typist"}).status, 0);
        client->WriteLine("focus Typist");
        ASSERT_EQ(ReadUntil(*client, "focused"), "focused");
        session.Type(XK_F8);
        for (const HookLine& h : HookUntilUp(*client, VK_F8)) {
            EXPECT_NE(h.vk, static_cast<unsigned>(VK_F7)) << "off: no key of another program";
            EXPECT_NE(h.hwnd, 0u);
        }
        EXPECT_EQ(Count(session.Log(), kObserving), 0) << session.Log();
    }
}

// A program that writes its parent's process id to $PM_TEST_STARTS.
std::string StartsScript(const std::string& folder)
{
    const std::string path = folder + "/started.sh";
    std::ofstream(path) << "#!/bin/sh\necho $PPID >> \"$PM_TEST_STARTS\"\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// velkrin in a folder of its own, F5 bound to StartsScript, which adds a line to starts for each
// program started.
struct Velkrin {
    ScopedTempDir folder;
    const std::string starts = folder.path() + "/starts";
    TestProcess process = Start(folder.path(), starts);

    static TestProcess Start(const std::string& folder, const std::string& starts)
    {
        ::setenv("PM_TEST_STARTS", starts.c_str(), 1);
        return TestProcess({"/bin/sh", "-c", "cd '" + folder + "' && exec " PM_TEST_VELKRIN " F5 " + StartsScript(folder)});
    }
};

TEST(SessionKeys, VelkrinsF5StartsItsProgramAsItsChildWhileAnotherProgramHasTheKey)
{
    if (!HaveTools())
        GTEST_SKIP() << "no Xvfb or openbox on this machine";
    Session session;
    ASSERT_TRUE(session.ok()) << "the session did not come up\n" << session.Log();
    Velkrin velkrin;
    const std::string& starts = velkrin.starts;
    ASSERT_EQ(session.desktop().Pmctl({"wait", "Generic Hook", "--timeout", "60"}).status, 0);
    ASSERT_TRUE(Eventually([&] { return Count(session.Log(), kObserving) == 1; })) << session.Log();

    session.FocusLogger();
    session.Type(XK_F5);
    const auto got = session.LoggerUntilRelease("F5");
    EXPECT_NE(std::find(got.begin(), got.end(), "press F5"), got.end()) << "the X program keeps its F5";
    ASSERT_TRUE(Eventually([&] { return FileLines(starts).size() == 1; })) << "F5 started nothing";
    EXPECT_EQ(FileLines(starts)[0], std::to_string(velkrin.process.pid())) << "the program is velkrin's child";
    velkrin.process.Kill(SIGTERM);
    velkrin.process.Wait();
}

TEST(SessionKeys, F5InKardosWindowStartsOneProgram)
{
    if (!HaveTools())
        GTEST_SKIP() << "no Xvfb or openbox on this machine";
    Session session;
    ASSERT_TRUE(session.ok()) << "the session did not come up\n" << session.Log();
    Velkrin velkrin;
    const std::string& starts = velkrin.starts;
    ASSERT_EQ(session.desktop().Pmctl({"wait", "Generic Hook", "--timeout", "60"}).status, 0);
    TestProcess kardo({"/bin/sh", "-c", "cd '" + velkrin.folder.path() + "' && exec " PM_TEST_KARDO});
    ASSERT_EQ(session.desktop().Pmctl({"wait", "kardo", "--timeout", "60"}).status, 0);
    // A logging hook, which kardo runs on the keys it reads and which hears in its own program any
    // key of no window: none must come while the desktop has the focus.
    auto listener = session.desktop().StartClient();
    listener->WriteLine("sethook TESTHOOK KEYLOGHOOKPROC");
    ASSERT_EQ(ReadUntil(*listener, "hook"), "hooked");
    ASSERT_EQ(session.desktop().Pmctl({"activate", "kardo"}).status, 0);
    ASSERT_TRUE(session.desktop().BecomesActive("kardo"));
    ASSERT_FALSE(FocusedDesktopWindow().empty());

    session.Type(XK_F5);
    ASSERT_TRUE(Eventually([&] { return FileLines(starts).size() == 1; })) << "F5 in kardo started nothing";
    session.Type(XK_F7);
    for (const HookLine& h : HookUntilUp(kardo, VK_F7))
        EXPECT_NE(h.hwnd, 0u);
    EXPECT_EQ(ReadUntil(*listener, "keyhook", 500), "") << "a key of the desktop's window went the session's way too";
    EXPECT_EQ(FileLines(starts).size(), 1u);
    velkrin.process.Kill(SIGTERM);
    kardo.Kill(SIGTERM);
    velkrin.process.Wait();
    kardo.Wait();
}

} // namespace
} // namespace pm::test
