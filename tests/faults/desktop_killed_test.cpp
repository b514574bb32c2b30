// The desktop killed with SIGKILL under velkrin (its hook in the chain), kardo in the middle of a
// load and a plain PM program: each ends through its message loops with one message on standard
// error and the status of a program that lost its desktop, leaving nothing of its own behind; a
// new desktop then starts on the same runtime directory and serves a new velkrin.
#include "desktop_fixture.h"
#include "recorder_log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pm::test {
namespace {

constexpr int kDesktopLostStatus = 69; // as the README lists it

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What of the platform's names /dev/shm holds, where it must keep none (its memory is memory
// files, its named objects are in the runtime directory).
std::vector<std::string> SharedMemoryOfThePlatform()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        const bool named = name.rfind("pm-", 0) == 0 || name.rfind("pm.", 0) == 0 || name.rfind("shm.", 0) == 0 ||
                           name.rfind("mod.", 0) == 0;
        if (named || name.find("velkrin") != std::string::npos || name.find("kardo") != std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A program started by the shell in folder, its standard error into a file of its own.
struct Program {
    std::string name, err;
    std::unique_ptr<TestProcess> process;
};

Program Start(const std::string& name, const std::string& command, const std::string& folder,
              const std::string& err)
{
    return Program{name, err,
                   std::make_unique<TestProcess>(std::vector<std::string>{
                       "/bin/sh", "-c", "cd '" + folder + "' && exec " + command + " 2>'" + err + "'"})};
}

TEST(DesktopKilled, ItsProgramsEndWithAMessageAndStatusAndANewDesktopStartsCleanly)
{
    Desktop desktop;
    ScopedTempDir tmp;
    const std::string log = tmp.path() + "/starts";
    ::setenv("PM_RECORDER_LOG", log.c_str(), 1);
    const auto shm_before = SharedMemoryOfThePlatform();
    // A file large enough that the load is still going when the desktop goes.
    {
        std::ofstream data(tmp.path() + "/kardo", std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            data << "line " << i << " of the file that kardo loads byte by byte\r\n";
    }

    std::vector<Program> programs;
    programs.push_back(Start("velkrin", PM_TEST_VELKRIN " F5 " PM_TEST_RECORDER, tmp.path(), tmp.path() + "/velkrin.err"));
    ASSERT_EQ(desktop.Pmctl({"wait", "Generic Hook", "--timeout", "30"}).status, 0);
    programs.push_back(Start("kardo", PM_TEST_KARDO, tmp.path(), tmp.path() + "/kardo.err"));
    ASSERT_EQ(desktop.Pmctl({"wait", "kardo", "--timeout", "30"}).status, 0);
    programs.push_back(Start("client", PM_TEST_CLIENT, tmp.path(), tmp.path() + "/client.err"));
    TestProcess& client = *programs.back().process;
    ASSERT_EQ(client.ReadLine(), "ready");
    client.WriteLine("window Plain 300 20 100 100 00ff00");
    ASSERT_EQ(ReadUntil(client, "window").substr(0, 9), "window 0x");
    // The hook is in the plain program's chain, and F5 there starts the recorder.
    client.WriteLine("focus Plain");
    ASSERT_EQ(ReadUntil(client, "focused"), "focused");
    ASSERT_EQ(desktop.Pmctl({"key", "--to", "Plain", "F5"}).status, 0);
    ASSERT_EQ(WaitForRecorderLog(log, 1, kPatienceMs).size(), 1u);

    ASSERT_EQ(desktop.Pmctl({"menu", "kardo", "File", "Open..."}).status, 0);
    ASSERT_TRUE(Eventually([&] { return !desktop.Pmctl({"text", "kardo", "--id", "100"}).out.empty(); }))
        << "the load did not start";

    ::kill(desktop.pid(), SIGKILL);
    const std::string said = "pm: the desktop at " + desktop.socket_path() + " has ended; the program ends.\n";
    for (Program& p : programs) {
        SCOPED_TRACE(p.name);
        const int status = p.process->Wait(kPatienceMs);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kDesktopLostStatus);
        EXPECT_EQ(ReadFile(p.err), said);
    }
    // What is left is the dead desktop's own: its socket and its lock, which the next one takes.
    for (const std::string& entry : desktop.RuntimeEntries())
        EXPECT_TRUE(entry == "desktop" || entry == "desktop.lock" || entry == "desktop.start") << entry;
    EXPECT_EQ(SharedMemoryOfThePlatform(), shm_before);

    desktop.Restart();
    auto velkrin = Start("velkrin", PM_TEST_VELKRIN " F5 " PM_TEST_RECORDER, tmp.path(), tmp.path() + "/again.err");
    ASSERT_EQ(desktop.Pmctl({"wait", "Generic Hook", "--timeout", "30"}).status, 0);
    auto typist = desktop.StartClient();
    typist->WriteLine("window Typist 300 20 100 100 336699");
    ASSERT_EQ(ReadUntil(*typist, "window").substr(0, 9), "window 0x");
    typist->WriteLine("focus Typist");
    ASSERT_EQ(ReadUntil(*typist, "focused"), "focused");
    ASSERT_EQ(desktop.Pmctl({"key", "--to", "Typist", "F5"}).status, 0);
    EXPECT_EQ(WaitForRecorderLog(log, 2, kPatienceMs).size(), 2u);
    ASSERT_EQ(desktop.Pmctl({"close", "Generic Hook"}).status, 0);
    const int status = velkrin.process->Wait(kPatienceMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(velkrin.err), "");
}

} // namespace
} // namespace pm::test
