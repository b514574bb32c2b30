// A headless desktop in a private runtime directory, with helpers to start PM test programs and to
// run pmctl against it. Everything it starts ends with it.
#pragma once

#include "test_process.h"
#include "unique_fd.h"

#include <chrono>
#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {

// What a program that ran to its end printed, and how it ended.
struct ProgramOutput {
    int status; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};
// A connection to the desktop's socket that has said nothing yet; empty when none could be made.
UniqueFd RawConnect(const std::string& socket_path);

// Runs argv with no input and waits for it; every byte of its output.
ProgramOutput RunProgram(std::vector<std::string> argv);

// An environment variable set while the object lives, and as it was afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Desktop {
public:
    // pmdesk with these mode arguments, 640x480 unless they give a --size or are --seamless.
    explicit Desktop(const std::vector<std::string>& mode = {"--headless"});
    ~Desktop();

    const std::string& socket_path() const { return socket_path_; }
    const std::string& runtime_dir() const { return dir_.path(); }
    pid_t pid() const { return desk_->pid(); }
    bool running();
    // Once the desktop has ended by itself (it is killed after timeout_ms): its raw wait status.
    int WaitForEnd(int timeout_ms);
    // After the desktop ended, however it ended: a new one on the same runtime directory, once it
    // takes connections.
    void Restart();
    // The names in its runtime directory, sorted.
    std::vector<std::string> RuntimeEntries() const { return dir_.Entries(); }

    // A test client (pm_test_client, or another program of its kind) that has said "ready". It and
    // pmctl speak to this desktop, whichever was made last.
    std::unique_ptr<TestProcess> StartClient(const std::string& program = PM_TEST_CLIENT);

    using Output = ProgramOutput;
    Output Pmctl(const std::vector<std::string>& args);
    // True once the desktop lists the top-level window titled title as the active one. A program
    // tells the desktop of its focus after moving it, and input from the display and from tools
    // goes by what the desktop has heard.
    bool BecomesActive(const std::string& title);

private:
    void Launch();
    // PM_RUNTIME_DIR naming this desktop while the result lives.
    std::unique_ptr<ScopedEnv> SpeakingToThis() const;
    ScopedRuntimeDir dir_;
    std::vector<std::string> mode_;
    std::string socket_path_;
    std::unique_ptr<TestProcess> desk_;
};

// How long a test waits for something that must come: far beyond what the slowest loaded
// sanitizer run takes, so only a fault ends the wait; it bounds the wait for a fault to show.
constexpr int kPatienceMs = 60000;

// Reads lines until one starts with prefix; the line, or empty after the timeout.
std::string ReadUntil(TestProcess& p, const std::string& prefix, int timeout_ms = kPatienceMs);
// Appends every line read to lines, up to the first that starts with prefix; false when none did.
bool ReadLinesUntil(TestProcess& p, const std::string& prefix, std::vector<std::string>& lines,
                    int timeout_ms = kPatienceMs);

// Asks done() every few milliseconds until it holds; false when it still does not after the
// patience.
template <class F> bool Eventually(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix);

// Input injected at screen positions as a tool does, without activating anything first as pmctl
// click does.
class Injector {
public:
    explicit Injector(const Desktop& desktop);
    ~Injector();
    // The desktop's status for one pointer event (WM_MOUSEMOVE, WM_BUTTON1DOWN...) at x, y.
    int Pointer(std::uint16_t msg, int x, int y);
    // The same for a window named by its handle, at x, y inside it.
    int PointerTo(std::uint32_t to, std::uint16_t msg, int x, int y);
    // A move, press and release at x, y: the status of the press.
    int Click(int x, int y);
    // A key for window to; it reaches the window's program after everything the desktop sent that
    // program before it, so a test reads up to its WM_CHAR to see all the rest.
    int Key(std::uint32_t to);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::uint32_t next_req_ = 1;
};

} // namespace pm::test
