/*
 * Runs a child over two pipes and makes temporary directories that go with their objects. Output
 * is read in chunks into buffer_, from which ReadLine cuts one line a call, so text past a line
 * end waits for the next call. Wait reaps the child once and keeps its status; the destructor
 * relies on that to decide whether a kill is still needed. Timeouts are fixed as steady-clock
 * deadlines on entry, so repeated rounds cannot stretch them.
 */
#include "test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pm::test {

TestProcess::TestProcess(const std::vector<std::string>& argv)
{
    // A child that died must show up as a failed expectation, not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but dup2 clears that flag on the copies: the child keeps 0 and
    // 1 and loses the original ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The path is used as given, without a PATH search. The child gets the environment of this
    // moment, so variables must be set before construction.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

TestProcess::~TestProcess()
{
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0)
        ::close(out_);
}

std::string TestProcess::ReadLine(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked at before the deadline, so a line already buffered is returned even with a
        // timeout of 0.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupting signal goes round again, and the deadline check above ends
        // the loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        // At end of output, text without a line end stays in buffer_ and is not returned.
        if (n <= 0)
            return {};
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void TestProcess::WriteLine(const std::string& line)
{
    const std::string data = line + '\n';
    if (::write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("cannot write to the child");
}

void TestProcess::CloseInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

void TestProcess::Kill(int signal) { ::kill(pid_, signal); }

int TestProcess::Wait(int timeout_ms)
{
    // Once reaped, the pid may be given to another process, so it must not be waited for again.
    if (waited_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ = true;
    return status_;
}

ScopedTempDir::ScopedTempDir()
{
    // mkdtemp replaces the X's in this string itself, so path_ is taken from it only afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "pmtest-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScopedTempDir::~ScopedTempDir()
{
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedRuntimeDir::ScopedRuntimeDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "pmrun-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
    // Copied before setenv, which may invalidate the pointer; the flag tells a variable set to
    // nothing from one not set.
    if (const char* prev = std::getenv("PM_RUNTIME_DIR")) {
        had_previous_ = true;
        previous_ = prev;
    }
    ::setenv("PM_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir()
{
    if (had_previous_)
        ::setenv("PM_RUNTIME_DIR", previous_.c_str(), 1);
    else
        ::unsetenv("PM_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScopedRuntimeDir::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace pm::test
