// velkrin end to end on a headless desktop: the program started from a command line as a shell
// would split it, a second PM program to type into, the recorder as the program that F5 starts, and
// pmctl to look at and drive the desktop.
#include "desktop_fixture.h"
#include "recorder_log.h"
#include "tab_fields.h"
#include "x_display.h"

#include "connection_to_desktop.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <gtest/gtest.h>

#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

using namespace std::string_literals;

constexpr const char* kTitle = "Generic Hook";
const std::string kPatienceSeconds = std::to_string(kPatienceMs / 1000); // for pmctl wait
const std::string kArgumentString = R"("-X \"DATA FILE.TXT\"")"; // as typed on a command line

// The block's program name: the path cut before its first ".".
std::string ProgramName(const std::string& path) { return path.substr(0, path.find('.')); }

// DosAllocShrSeg's size for a key, a path and no argument string.
std::string BlockSize(const std::string& key, const std::string& path)
{
    return std::to_string(key.size() + 1 + path.size() + 1 + ProgramName(path).size() + 1 + 1 + 1);
}

std::string RuntimeDir() { return std::getenv("PM_RUNTIME_DIR"); }

bool BlockExists() { return std::filesystem::exists(RuntimeDir() + "/shm.velkrin"); }

// The launch block as any process reads it: by its name. Empty when there is none.
std::string ReadBlock()
{
    SEL sel = 0;
    if (DosGetShrSeg(const_cast<PSZ>("\\SHAREMEM\\VELKRIN"), &sel) != 0)
        return {};
    const auto size = std::filesystem::file_size(RuntimeDir() + "/shm.velkrin");
    std::string bytes(static_cast<const char*>(MAKEP(sel, 0)), size);
    DosFreeSeg(sel);
    return bytes;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Velkrin : public ::testing::Test {
protected:
    Velkrin()
    {
        log_ = tmp_.path() + "/starts";
        calls_ = tmp_.path() + "/calls";
        ::setenv("PM_RECORDER_LOG", log_.c_str(), 1);
        ::setenv("PM_CALL_LOG", calls_.c_str(), 1);
    }

    // velkrin with the rest of a command line, split by the shell as a user's would be; the
    // process is velkrin itself.
    std::unique_ptr<TestProcess> Start(const std::string& arguments, const std::string& environment = {},
                                       const std::string& folder = ".")
    {
        // A TSan build's report ends velkrin at once, so that an end by a signal cannot hide one.
        const std::string preload =
            "LD_PRELOAD=" PM_TEST_CALL_LOG " ASAN_OPTIONS=verify_asan_link_order=0 TSAN_OPTIONS=halt_on_error=1 ";
        return std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "cd '" + folder + "' && exec env " + preload + environment + " " PM_TEST_VELKRIN " " + arguments});
    }
    std::unique_ptr<TestProcess> StartAndWait(const std::string& arguments, const std::string& folder = ".")
    {
        auto velkrin = Start(arguments, {}, folder);
        EXPECT_EQ(desktop_->Pmctl({"wait", kTitle, "--timeout", kPatienceSeconds}).status, 0);
        return velkrin;
    }
    static int ExitStatus(TestProcess& p)
    {
        const int status = p.Wait(30000); // beyond the platform's wait for a desktop to start
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A window of another PM program, with the keyboard focus.
    std::unique_ptr<TestProcess> Typist()
    {
        auto typist = desktop_->StartClient();
        typist->WriteLine("window Typist 300 200 200 100 336699");
        EXPECT_EQ(ReadUntil(*typist, "window").substr(0, 9), "window 0x");
        EXPECT_EQ(desktop_->Pmctl({"activate", "Typist"}).status, 0);
        typist->WriteLine("focus Typist");
        EXPECT_EQ(ReadUntil(*typist, "focused"), "focused");
        return typist;
    }
    // Presses KEY (pmctl's name) in the typist and waits until its window has the key-down of vk,
    // which the hook saw first.
    void Press(TestProcess& typist, const std::vector<std::string>& key, USHORT vk, bool down = true)
    {
        std::vector<std::string> args{"key"};
        args.insert(args.end(), key.begin(), key.end());
        ASSERT_EQ(desktop_->Pmctl(args).status, 0);
        for (int i = 0; i < 4; ++i) {
            std::istringstream words(ReadUntil(typist, "WM_CHAR Typist"));
            std::string verb, title;
            unsigned fs = 0, got = 0;
            words >> verb >> title >> fs >> got;
            if (got == vk && ((fs & KC_KEYUP) == 0) == down)
                return;
        }
        ADD_FAILURE() << "the typist's window did not receive the key";
    }

    std::string HookOwners() { return desktop_->Pmctl({"hooks"}).out; }

    // What `read` gives once it gives `expected`, or what it gave last after 10 s: a click or an end
    // of a program reaches the desktop after pmctl has returned.
    static std::string Becomes(const std::function<std::string()>& read, const std::string& expected)
    {
        std::string now = read();
        for (int i = 0; i < 1000 && now != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = read();
        }
        return now;
    }
    std::string HooksBecome(const std::string& expected)
    {
        return Becomes([this] { return HookOwners(); }, expected);
    }
    std::string CheckBecomes(const std::string& expected)
    {
        return Becomes(
            [this] {
                auto box = CheckBox();
                return box.empty() ? std::string("no check box") : box[8];
            },
            expected);
    }

    // The check box's line of pmctl tree: handle, class, id, style, x, y, cx, cy, check, enabled, text.
    std::vector<std::string> CheckBox()
    {
        std::istringstream tree(desktop_->Pmctl({"tree", kTitle}).out);
        for (std::string line; std::getline(tree, line);) {
            auto f = Fields(line.substr(line.find_first_not_of(' ')));
            if (f.size() >= 11 && f[2] == "257")
                return f;
        }
        return {};
    }

    ScopedTempDir tmp_;
    std::string log_, calls_;
    std::unique_ptr<Desktop> desktop_ = std::make_unique<Desktop>();
};

TEST_F(Velkrin, F5InAnotherProgramStartsTheProgramThereOnceAndTheWindowStillGetsTheKey)
{
    // From a folder whose velkrinp.so is no module: the module is found by name, never there.
    const std::string folder = tmp_.path() + "/elsewhere";
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/velkrinp.so") << "not a module";
    auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER " " + kArgumentString, folder);
    auto typist = Typist();

    Press(*typist, {"F5"}, VK_F5);
    auto starts = WaitForRecorderLog(log_, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].ppid, typist->pid()) << "a child of the program that read the key";
    EXPECT_EQ(starts[0].argv, (std::vector<std::string>{ProgramName(PM_TEST_RECORDER), "-X", "DATA FILE.TXT"}));

    // None of these is the key-down of F5; each reaches the window and starts nothing.
    Press(*typist, {"F6"}, VK_F6);
    Press(*typist, {"--up", "F5"}, VK_F5, false);
    Press(*typist, {"F10"}, VK_F10);
    // Shift is not looked at.
    Press(*typist, {"shift+F5"}, VK_F5);
    starts = WaitForRecorderLog(log_, 2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].ppid, typist->pid());
    EXPECT_EQ(WaitForRecorderLog(log_, 3, 300).size(), 2u) << "F6, a key-up or F10 started something";
}

// The program that F5 starts in another program holds none of that program's descriptors of the
// platform (its connection, its windows' buffers, the launch block, the hook module's shared data,
// the reaper's while an earlier start still runs): only 0, 1 and 2.
TEST_F(Velkrin, TheStartedProgramHoldsOnlyTheStandardDescriptors)
{
    // What this test process inherited stays out of its children, so that the typist holds nothing
    // above 2 but what the platform opens in it.
    ASSERT_EQ(::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC), 0);
    ::setenv("PM_RECORDER_SLEEP_MS", "1500", 1);
    auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
    auto typist = Typist();
    ::unsetenv("PM_RECORDER_SLEEP_MS");
    typist->WriteLine("window Second 10 10 100 100 993366");
    EXPECT_EQ(ReadUntil(*typist, "window").substr(0, 9), "window 0x");

    Press(*typist, {"F5"}, VK_F5);
    ASSERT_EQ(WaitForRecorderLog(log_, 1).size(), 1u);
    Press(*typist, {"F5"}, VK_F5);
    const auto starts = WaitForRecorderLog(log_, 2);
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& s : starts) {
        EXPECT_EQ(s.ppid, typist->pid());
        EXPECT_EQ(s.descriptors, "-") << "descriptors above 2 in the started program";
    }
    for (const auto& s : starts)
        EXPECT_TRUE(Eventually([&] { return ::kill(static_cast<pid_t>(s.pid), 0) != 0; }));
}

// The launch block that the running program publishes, read by name, for command lines as a user
// types them.
TEST_F(Velkrin, PublishesTheLaunchBlockByteForByte)
{
    struct Case {
        std::string command_line;
        std::string block;
    };
    const Case cases[] = {
        {R"(F5 'C:\OS2\E.EXE' README.TXT)",
         "\x46\x35\x00\x43\x3A\x5C\x4F\x53\x32\x5C\x45\x2E\x45\x58\x45\x00\x43\x3A\x5C\x4F\x53\x32\x5C\x45\x00"
         "\x52\x45\x41\x44\x4D\x45\x2E\x54\x58\x54\x00\x00"s},
        {R"(F1 'C:\UTIL\VIEWER')", "F1\0C:\\UTIL\\VIEWER\0C:\\UTIL\\VIEWER\0\0\0"s},
        {R"(F9 'C:\APP.V2\MAIN.EXE' "-X DATA.TXT")", "F9\0C:\\APP.V2\\MAIN.EXE\0C:\\APP\0-X DATA.TXT\0\0"s},
        // A fourth and further argument change nothing.
        {R"(F9 'C:\APP.V2\MAIN.EXE' "-X DATA.TXT" FOURTH "FIFTH ONE")",
         "F9\0C:\\APP.V2\\MAIN.EXE\0C:\\APP\0-X DATA.TXT\0\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        auto velkrin = StartAndWait(c.command_line);
        EXPECT_EQ(ReadBlock(), c.block);
        velkrin->Kill(SIGTERM);
        velkrin->Wait();
        ASSERT_EQ(desktop_->Pmctl({"wait", kTitle, "--gone", "--timeout", "10"}).status, 0);
    }
}

TEST_F(Velkrin, TheCheckBoxTurnsTheHookOffAndOnForEveryProgram)
{
    auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
    const std::string hooked = "VELKRINP\tGENERICHOOKPROC\t" + std::to_string(velkrin->pid()) + "\n";
    EXPECT_EQ(HookOwners(), hooked);
    auto windows = desktop_->Pmctl({"windows"}).out;
    EXPECT_NE(windows.find("\t" + std::string(kTitle) + "\n"), std::string::npos) << windows;
    auto box = CheckBox();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(box[10], "Turns hook on and off");
    EXPECT_EQ(box[8], "1") << "checked at start";

    ASSERT_EQ(desktop_->Pmctl({"click", kTitle, "--id", "257"}).status, 0);
    EXPECT_EQ(CheckBecomes("0"), "0");
    EXPECT_EQ(HooksBecome(""), "");
    auto typist = Typist();
    Press(*typist, {"F5"}, VK_F5);
    // In velkrin's own window too.
    ASSERT_EQ(desktop_->Pmctl({"activate", kTitle}).status, 0);
    ASSERT_EQ(desktop_->Pmctl({"key", "F5"}).status, 0);
    EXPECT_EQ(WaitForRecorderLog(log_, 1, 300).size(), 0u) << "a key started a program with the hook off";

    ASSERT_EQ(desktop_->Pmctl({"click", kTitle, "--text", "Turns hook on and off"}).status, 0);
    EXPECT_EQ(CheckBecomes("1"), "1");
    EXPECT_EQ(HooksBecome(hooked), hooked);
    ASSERT_EQ(desktop_->Pmctl({"activate", "Typist"}).status, 0);
    Press(*typist, {"F5"}, VK_F5);
    const auto starts = WaitForRecorderLog(log_, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].ppid, typist->pid());
}

TEST_F(Velkrin, ASecondCopyEndsAtOnceAndLeavesTheFirstAsItWas)
{
    auto first = StartAndWait("F5 " PM_TEST_RECORDER " " + kArgumentString);
    const std::string block = ReadBlock();
    const std::string hooks = HookOwners();
    ASSERT_FALSE(block.empty());

    auto second = Start("F6 /bin/false other");
    EXPECT_EQ(ExitStatus(*second), 2);
    EXPECT_EQ(ReadBlock(), block);
    EXPECT_EQ(HookOwners(), hooks);
    auto typist = Typist();
    Press(*typist, {"F5"}, VK_F5);
    const auto starts = WaitForRecorderLog(log_, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv.back(), "DATA FILE.TXT");
}

// Fewer than two arguments: no block, no desktop connection (none is started), no window, no hook.
TEST(VelkrinAlone, TooFewArgumentsEndAtOnceHavingMadeNothing)
{
    ScopedRuntimeDir run;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{PM_TEST_VELKRIN}, std::vector<std::string>{PM_TEST_VELKRIN, "F5"}}) {
        TestProcess velkrin(argv);
        const int status = velkrin.Wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(run.Entries(), std::vector<std::string>{}) << "a block or a desktop was made";
    }
}

TEST_F(Velkrin, ClosingEndsItAndReleasesEverythingInOrder)
{
    // Alt+F4's key-down alone: the window it closes may be gone before a key-up could reach it.
    for (const std::vector<std::string>& close : {std::vector<std::string>{"key", "--to", kTitle, "--down", "alt+F4"},
                                                  std::vector<std::string>{"close", kTitle}}) {
        SCOPED_TRACE(close[0]);
        std::filesystem::remove(calls_);
        auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
        ASSERT_EQ(desktop_->Pmctl({"click", kTitle, "--id", "257"}).status, 0); // off, then on
        ASSERT_EQ(CheckBecomes("0"), "0");
        ASSERT_EQ(desktop_->Pmctl({"click", kTitle, "--id", "257"}).status, 0);
        ASSERT_EQ(CheckBecomes("1"), "1");
        const auto closed = desktop_->Pmctl(close);
        ASSERT_EQ(closed.status, 0) << closed.err;
        EXPECT_EQ(ExitStatus(*velkrin), 0);
        EXPECT_EQ(HooksBecome(""), "");
        EXPECT_FALSE(BlockExists());
        EXPECT_EQ(desktop_->Pmctl({"wait", kTitle, "--gone", "--timeout", "5"}).status, 0);

        const std::vector<std::string> expected{
            "DosAllocShrSeg " + BlockSize("F5", PM_TEST_RECORDER),
            "WinInitialize", "WinCreateMsgQueue", "DosExitList 65281", "DosLoadModule VELKRINP",
            "DosGetProcAddr GENERICHOOKPROC", "WinSetHook", "WinRegisterClass GenericHookClass", "WinLoadDlg 256",
            // WM_INITDLG: the title and the check mark
            "WinQueryWindow", "WinSetWindowText Generic Hook", "WinWindowFromID 257",
            "WinSendMsg " + std::to_string(BM_SETCHECK), "WinQuerySysPointer",
            "WinSendMsg " + std::to_string(WM_SETICON),
            // two clicks
            "WinWindowFromID 257", "WinSendMsg " + std::to_string(BM_QUERYCHECK), "WinReleaseHook",
            "WinWindowFromID 257", "WinSendMsg " + std::to_string(BM_QUERYCHECK), "WinSetHook",
            // the end: hook, window, queue, anchor block; then the exit list: module, block
            "WinReleaseHook", "WinDestroyWindow", "WinDestroyMsgQueue", "WinTerminate", "DosFreeModule",
            "DosFreeSeg", "DosExitList 3"};
        EXPECT_EQ(ReadLines(calls_), expected);
    }
    // A new copy passes the single-copy test.
    auto again = StartAndWait("F5 " PM_TEST_RECORDER);
    EXPECT_TRUE(BlockExists());
}

TEST_F(Velkrin, SigtermFreesTheBlock)
{
    auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
    velkrin->Kill(SIGTERM);
    const int status = velkrin->Wait(kPatienceMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(BlockExists()) << "the exit list did not free the block";
    const auto calls = ReadLines(calls_);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"DosFreeModule", "DosFreeSeg", "DosExitList 3"}));
    EXPECT_EQ(desktop_->Pmctl({"wait", kTitle, "--gone", "--timeout", kPatienceSeconds}).status, 0);
    EXPECT_EQ(HooksBecome(""), "");
}

// The desktop closes, by SIGTERM or by the window manager's close of its window: velkrin leaves its
// loop and ends as its own Close ends it, releasing hook, window, queue and anchor block, then module
// and block, with 0; nothing of it is left in the runtime directory, and the desktop ends after it.
TEST_F(Velkrin, TheDesktopsCloseEndsItAsItsOwnCloseDoes)
{
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "the desktop's window closed" : "SIGTERM to the desktop");
        std::optional<VirtualDisplay> display;
        if (window) {
            display.emplace();
            ASSERT_TRUE(display->ok()) << "Xvfb did not start";
        }
        desktop_.reset(); // its runtime directory goes before the next one is made
        desktop_ = std::make_unique<Desktop>(std::vector<std::string>{window ? "--window" : "--headless"});
        std::filesystem::remove(calls_);
        auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
        if (window) {
            const std::string id = DesktopWindow();
            ASSERT_FALSE(id.empty()) << "no desktop window on the display";
            ASSERT_EQ(RunProgram({PM_TEST_WM_CLOSE, id}).status, 0);
        } else {
            ASSERT_EQ(::kill(desktop_->pid(), SIGTERM), 0);
        }
        EXPECT_EQ(ExitStatus(*velkrin), 0);
        const int desktop_status = desktop_->WaitForEnd(kPatienceMs);
        EXPECT_TRUE(WIFEXITED(desktop_status) && WEXITSTATUS(desktop_status) == 0);
        const auto calls = ReadLines(calls_);
        ASSERT_GE(calls.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 7, calls.end()),
                  (std::vector<std::string>{"WinReleaseHook", "WinDestroyWindow", "WinDestroyMsgQueue", "WinTerminate",
                                            "DosFreeModule", "DosFreeSeg", "DosExitList 3"}));
        for (const std::string& entry : desktop_->RuntimeEntries())
            EXPECT_TRUE(entry == "desktop.lock" || entry == "desktop.start") << entry << " is left";
    }
}

// SIGKILL runs no exit routine: the desktop takes the hook out of every program's chain, the
// launch block and the hook's shared data go once their last holder has gone, F5 starts nothing,
// and a new copy works. Twice: with the block still held by another process, and alone.
TEST_F(Velkrin, AfterSigkillNothingOfItIsLeftAndANewCopyWorks)
{
    auto typist = Typist();
    const auto chain = [&] {
        typist->WriteLine("chain");
        return ReadUntil(*typist, "chain");
    };
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "block held by another process" : "block held by velkrin alone");
        std::filesystem::remove(log_);
        auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
        ASSERT_TRUE(Eventually([&] { return chain() == "chain VELKRINP:GENERICHOOKPROC:unloaded"; }));
        ASSERT_EQ(desktop_->Pmctl({"activate", "Typist"}).status, 0);
        Press(*typist, {"F5"}, VK_F5);
        ASSERT_EQ(WaitForRecorderLog(log_, 1).size(), 1u);
        EXPECT_EQ(chain(), "chain VELKRINP:GENERICHOOKPROC:loaded");
        SEL sel = 0;
        if (held) {
            ASSERT_EQ(DosGetShrSeg(const_cast<PSZ>("\\SHAREMEM\\VELKRIN"), &sel), 0);
        }

        velkrin->Kill(SIGKILL);
        velkrin->Wait();
        EXPECT_EQ(desktop_->Pmctl({"wait", kTitle, "--gone", "--timeout", "10"}).status, 0);
        EXPECT_EQ(HooksBecome(""), "");
        EXPECT_TRUE(Eventually([&] { return chain() == "chain"; })) << "the hook stayed in the typist's chain";
        if (held) {
            EXPECT_EQ(std::string(static_cast<const char*>(MAKEP(sel, 0)), 2), "F5") << "a holder keeps the block";
            EXPECT_TRUE(BlockExists());
            DosFreeSeg(sel);
        }
        EXPECT_TRUE(Eventually([&] { return !BlockExists(); })) << "the block outlived its last holder";
        EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(RuntimeDir() + "/mod.velkrinp.data"); }))
            << "the hook's shared data outlived its last holder";
        Press(*typist, {"F5"}, VK_F5);
        EXPECT_EQ(WaitForRecorderLog(log_, 2, 300).size(), 1u) << "F5 started a program after velkrin's end";
    }
    auto next = StartAndWait("F5 " PM_TEST_RECORDER);
    EXPECT_EQ(HookOwners(), "VELKRINP\tGENERICHOOKPROC\t" + std::to_string(next->pid()) + "\n");
    ASSERT_EQ(desktop_->Pmctl({"activate", "Typist"}).status, 0);
    Press(*typist, {"F5"}, VK_F5);
    EXPECT_EQ(WaitForRecorderLog(log_, 2).size(), 2u);
}

// Each failure of the platform ends the program with its own status, releasing what it held, and
// no hook is installed whose entry was not found.
TEST_F(Velkrin, FailuresEndItWithTheirStatusAndReleaseWhatItHeld)
{
    const std::string empty_module_dir = tmp_.path() + "/broken";
    std::filesystem::create_directory(empty_module_dir);
    std::ofstream(empty_module_dir + "/velkrinp.so") << "not a module";
    const std::string alloc = "DosAllocShrSeg " + BlockSize("F5", PM_TEST_RECORDER);
    const std::vector<std::string> start{alloc, "WinInitialize", "WinCreateMsgQueue", "DosExitList 65281",
                                         "DosLoadModule VELKRINP"};
    auto then = [&](std::vector<std::string> rest) {
        auto all = start;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Case {
        const char* what;
        std::string environment;
        std::string arguments;
        int status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"block too large", "", "F5 " + std::string(40000, 'A') + ".EXE", 3, {}},
        {"module cannot be loaded", "PM_LIBPATH=" + empty_module_dir, "F5 " PM_TEST_RECORDER, 7,
         then({"WinDestroyMsgQueue", "WinTerminate", "DosFreeSeg", "DosExitList 3"})},
        {"entry not found", "PM_LIBPATH=" PM_TEST_NOENTRY_DIR, "F5 " PM_TEST_RECORDER, 8,
         then({"DosGetProcAddr GENERICHOOKPROC", "WinDestroyMsgQueue", "WinTerminate", "DosFreeModule",
               "DosFreeSeg", "DosExitList 3"})},
        {"no desktop", "PM_DESKTOP=" + tmp_.path() + "/none/desktop", "F5 " PM_TEST_RECORDER, 4,
         {alloc, "WinInitialize", "DosFreeSeg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(calls_);
        auto velkrin = Start(c.arguments, c.environment);
        EXPECT_EQ(ExitStatus(*velkrin), c.status);
        EXPECT_EQ(ReadLines(calls_), c.calls);
        EXPECT_FALSE(BlockExists());
        EXPECT_EQ(HooksBecome(""), "");
    }
}

// Open descriptors of a process.
int DescriptorCount(pid_t pid)
{
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

// Resident memory of a process, in KiB.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Children of parent that have ended and wait to be reaped.
int Zombies(pid_t parent)
{
    int zombies = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        fields >> state >> ppid;
        zombies += state == 'Z' && ppid == parent;
    }
    return zombies;
}

// The sanitizers' allocators keep freed memory resident for a while (ASan's quarantine grows the
// desktop by about 2 KiB a press): the plain build measures the desktop's memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

// 1,000 presses of F5 about 10 ms apart, as fast as a person never types: 1,000 starts, no child
// left unreaped, and the desktop, velkrin and the program typed into hold no more descriptors and
// the desktop no more memory than before. The allowance for the desktop's memory is 1 MiB, which a
// kilobyte kept per press would pass.
TEST_F(Velkrin, AThousandPressesStartAThousandProgramsAndLeaveNothingBehind)
{
    constexpr int kPresses = 1000;
    constexpr long kMemoryAllowanceKiB = 1024;
    auto velkrin = StartAndWait("F5 " PM_TEST_RECORDER);
    auto typist = Typist();
    std::uint32_t typist_hwnd = 0;
    std::istringstream windows(desktop_->Pmctl({"windows"}).out);
    for (std::string line; std::getline(windows, line);)
        if (line.ends_with("\tTypist"))
            typist_hwnd = static_cast<std::uint32_t>(std::stoul(line, nullptr, 16));
    ASSERT_NE(typist_hwnd, 0u);
    // The typist's every line is read, so that it never waits on its output.
    std::atomic<int> presses_seen{0};
    std::atomic<bool> done{false};
    std::thread drain([&] {
        while (!done.load()) {
            const std::string line = typist->ReadLine(100);
            if (line.empty())
                continue;
            std::istringstream words(line);
            std::string verb, title;
            unsigned fs = 0, vk = 0;
            if (words >> verb >> title >> fs >> vk && verb == "WM_CHAR" && vk == VK_F5 && !(fs & KC_KEYUP))
                ++presses_seen;
        }
    });
    struct Joined {
        std::atomic<bool>& done;
        std::thread& thread;
        ~Joined()
        {
            done.store(true);
            thread.join();
        }
    } joined{done, drain};
    std::string error;
    protocol::ToolConnection tool(desktop_->socket_path(), error);
    ASSERT_TRUE(tool.is_open()) << error;
    const auto press = [&] {
        const USHORT fs = KC_SCANCODE | KC_VIRTUALKEY;
        ASSERT_TRUE(tool.Send(protocol::InjectKey{0, typist_hwnd, fs, 1, 0x3F, 0, VK_F5}));
        ASSERT_TRUE(tool.Send(protocol::InjectKey{0, typist_hwnd, static_cast<std::uint16_t>(fs | KC_KEYUP), 1, 0x3F, 0, VK_F5}));
    };
    // A few presses first, so that what the road keeps for good (the hook's module, its caches) is
    // in place before the counts are taken.
    for (int i = 0; i < 20; ++i)
        press();
    ASSERT_EQ(WaitForRecorderLog(log_, 20, kPatienceMs).size(), 20u);
    ASSERT_TRUE(Eventually([&] { return Zombies(typist->pid()) == 0; }));
    const pid_t desk = desktop_->pid(), typing = typist->pid(), hooked = velkrin->pid();
    ASSERT_TRUE(Eventually([&] { return presses_seen.load() == 20; }));
    const int desk_fds = DescriptorCount(desk), typist_fds = DescriptorCount(typing),
              velkrin_fds = DescriptorCount(hooked);
    const long desk_kib = ResidentKiB(desk);
    ASSERT_TRUE(desk_fds > 0 && typist_fds > 0 && velkrin_fds > 0 && desk_kib > 0) << "nothing to count";

    for (int i = 0; i < kPresses; ++i) {
        press();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(WaitForRecorderLog(log_, 20 + kPresses, kPatienceMs).size(), 20u + kPresses);
    EXPECT_TRUE(Eventually([&] { return presses_seen.load() == 20 + kPresses; })) << presses_seen.load();
    EXPECT_TRUE(Eventually([&] { return Zombies(typing) == 0; })) << Zombies(typing) << " children left unreaped";
    EXPECT_TRUE(Eventually([&] { return DescriptorCount(typing) <= typist_fds; }))
        << "the typist holds " << DescriptorCount(typing) << " descriptors, " << typist_fds << " before";
    EXPECT_LE(DescriptorCount(desk), desk_fds);
    EXPECT_LE(DescriptorCount(hooked), velkrin_fds);
    if (kMeasureMemory) {
        EXPECT_LE(ResidentKiB(desk), desk_kib + kMemoryAllowanceKiB) << "before: " << desk_kib << " KiB";
    }
}

} // namespace
} // namespace pm::test
