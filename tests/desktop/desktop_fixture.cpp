#include "desktop_fixture.h"

#include "connection_to_desktop.h"
#include "tab_fields.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pm::test {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    if (const char* old = std::getenv(name))
        old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

UniqueFd RawConnect(const std::string& socket_path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path)
        return {};
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

// The environment is changed in the test process itself and before Launch, because Pmctl passes
// this process's environ on to what it spawns.
Desktop::Desktop(const std::vector<std::string>& mode) : mode_(mode)
{
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    ::unsetenv("PM_DESKTOP");
    socket_path_ = dir_.path() + "/desktop";
    Launch();
}

namespace {

// Whether process pid has ended, without taking its status: its owner still waits for it.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto state = line.rfind(')');
    return state == std::string::npos || (state + 2 < line.size() && line[state + 2] == 'Z');
}

} // namespace

void Desktop::Launch()
{
    std::vector<std::string> argv{PM_TEST_PMDESK};
    argv.insert(argv.end(), mode_.begin(), mode_.end());
    // A seamless desktop's screen is the session's root window: it takes no size.
    if (std::find(mode_.begin(), mode_.end(), "--size") == mode_.end() &&
        std::find(mode_.begin(), mode_.end(), "--seamless") == mode_.end())
        argv.insert(argv.end(), {"--size", "640x480"});
    desk_ = std::make_unique<TestProcess>(argv);
    // The socket of a desktop that ended may still be there: the new one is up once it answers.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path_.c_str(), std::min(socket_path_.size() + 1, sizeof addr.sun_path - 1));
    // As patient as every other wait: a loaded machine may take long to start it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up)
            return;
        if (Ended(desk_->pid())) {
            ADD_FAILURE() << "pmdesk ended as it started";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "pmdesk did not start";
}

// Doesn't end the old desktop itself: the caller must have done so, or the wait has nothing to
// wait for.
void Desktop::Restart()
{
    desk_->Wait();
    Launch();
}

namespace {

// Whether signal signo waits to be taken by process pid.
bool Pending(pid_t pid, int signo)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
    return false;
}

} // namespace

Desktop::~Desktop()
{
    // Asked twice, the desktop ends at once, without waiting for the programs a test left running.
    // Two signals pending at once are one: the second goes once the first has been taken.
    desk_->Kill(SIGTERM);
    for (int i = 0; i < 5000 && Pending(desk_->pid(), SIGTERM); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    desk_->Kill(SIGTERM);
    desk_->Wait();
}

int Desktop::WaitForEnd(int timeout_ms) { return desk_->Wait(timeout_ms); }

// An ended child that nobody has waited for still accepts signal 0, so waitpid must also report 0,
// meaning no change of state.
bool Desktop::running() { return ::kill(desk_->pid(), 0) == 0 && ::waitpid(desk_->pid(), nullptr, WNOHANG) == 0; }

std::unique_ptr<ScopedEnv> Desktop::SpeakingToThis() const
{
    // Set only when another desktop was made since: the environment stays untouched otherwise.
    const char* now = std::getenv("PM_RUNTIME_DIR");
    if (now && now == dir_.path())
        return nullptr;
    return std::make_unique<ScopedEnv>("PM_RUNTIME_DIR", dir_.path());
}

std::unique_ptr<TestProcess> Desktop::StartClient(const std::string& program)
{
    const auto here = SpeakingToThis();
    auto client = std::make_unique<TestProcess>(std::vector<std::string>{program});
    EXPECT_EQ(client->ReadLine(), "ready");
    return client;
}

Desktop::Output Desktop::Pmctl(const std::vector<std::string>& args)
{
    const auto here = SpeakingToThis();
    std::vector<std::string> argv{PM_TEST_PMCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(std::move(argv));
}

bool Desktop::BecomesActive(const std::string& title)
{
    return Eventually([&] {
        std::istringstream list(Pmctl({"windows"}).out);
        for (std::string line; std::getline(list, line);) {
            const auto f = Fields(line); // handle, pid, class, visible, active, x, y, cx, cy, title
            if (f.size() == 10 && f[9] == title)
                return f[4] == "1";
        }
        return false;
    });
}

ProgramOutput RunProgram(std::vector<std::string> argv)
{
    // Every byte of the output, a last line without its end included: pmctl text prints raw bytes.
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
    ProgramOutput result{-1, {}, {}};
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
        // Under a millisecond left truncates to 0 and is raised to 1. Lines without the prefix are
        // consumed and lost to later reads.
        const std::string line = p.ReadLine(static_cast<int>(std::max<long>(1, left.count())));
        if (line.rfind(prefix, 0) == 0)
            return line;
    }
    return {};
}

bool ReadLinesUntil(TestProcess& p, const std::string& prefix, std::vector<std::string>& lines, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::string line = p.ReadLine(static_cast<int>(std::max<long>(1, left.count())));
        // An empty result is not recorded; the deadline alone decides when to give up.
        if (line.empty())
            continue;
        lines.push_back(line);
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

struct Injector::Connection {
    Connection(const std::string& path, std::string& error) : to_desktop(path, error) {}
    protocol::ToolConnection to_desktop;
    int Ask(const protocol::ToDesktop& m, std::uint32_t req)
    {
        if (!to_desktop.Send(m))
            return -1;
        for (;;) {
            auto r = to_desktop.Receive(10000);
            if (!r)
                return -1;
            if (auto* done = std::get_if<protocol::Done>(&r->message); done && done->req == req)
                return done->status;
        }
    }
};

Injector::Injector(const Desktop& desktop)
{
    std::string error;
    connection_ = std::make_unique<Connection>(desktop.socket_path(), error);
    EXPECT_TRUE(connection_->to_desktop.is_open()) << error;
}

// Defined here, where Connection is complete, as the unique_ptr needs to delete it.
Injector::~Injector() = default;

int Injector::Pointer(std::uint16_t msg, int x, int y)
{
    const std::uint32_t req = next_req_++;
    return connection_->Ask(protocol::InjectPointer{req, 0, msg, x, y}, req);
}

int Injector::PointerTo(std::uint32_t to, std::uint16_t msg, int x, int y)
{
    const std::uint32_t req = next_req_++;
    return connection_->Ask(protocol::InjectPointer{req, to, msg, x, y}, req);
}

// Each event is answered before the next is sent, which keeps move, press and release in order.
int Injector::Click(int x, int y)
{
    Pointer(WM_MOUSEMOVE, x, y);
    const int status = Pointer(WM_BUTTON1DOWN, x, y);
    Pointer(WM_BUTTON1UP, x, y);
    return status;
}

int Injector::Key(std::uint32_t to)
{
    const std::uint32_t req = next_req_++;
    return connection_->Ask(protocol::InjectKey{req, to, KC_CHAR, 1, 0, 'z', 0}, req);
}

} // namespace pm::test
