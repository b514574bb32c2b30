#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace pm::test {

Desktop::Desktop(const std::vector<std::string>& mode)
{
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    ::unsetenv("PM_DESKTOP");
    socket_path_ = dir_.path() + "/desktop";
    std::vector<std::string> argv{PM_TEST_PMDESK};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), {"--size", "640x480"});
    desk_ = std::make_unique<TestProcess>(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(socket_path_.c_str(), F_OK) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "pmdesk did not start";
}

Desktop::~Desktop()
{
    desk_->Kill(SIGTERM);
    desk_->Wait();
}

bool Desktop::running() { return ::kill(desk_->pid(), 0) == 0 && ::waitpid(desk_->pid(), nullptr, WNOHANG) == 0; }

std::unique_ptr<TestProcess> Desktop::StartClient()
{
    auto client = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_CLIENT});
    EXPECT_EQ(client->ReadLine(), "ready");
    return client;
}

Desktop::Output Desktop::Pmctl(const std::vector<std::string>& args)
{
    // Every byte of the output, a last line without its end included: pmctl text prints raw bytes.
    std::vector<std::string> argv{PM_TEST_PMCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {-1, {}, {}};
    // Standard error into a memory file, read once pmctl has ended.
    const int err = ::memfd_create("pmctl-stderr", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Output result{-1, {}, {}};
    if (rc != 0) {
        ::close(out[0]);
        ::close(err);
        return result;
    }
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    for (ssize_t n; (n = ::pread(err, chunk, sizeof chunk, static_cast<off_t>(result.err.size()))) > 0;)
        result.err.append(chunk, static_cast<std::size_t>(n));
    ::close(err);
    return result;
}

std::string ReadUntil(TestProcess& p, const std::string& prefix, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::string line = p.ReadLine(static_cast<int>(std::max<long>(1, left.count())));
        if (line.rfind(prefix, 0) == 0)
            return line;
    }
    return {};
}

} // namespace pm::test
