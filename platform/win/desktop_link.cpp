#include "desktop_link.h"

#include "connection_to_desktop.h"
#include "desktop_channel.h"
#include "desktop_events.h"
#include "immortal.h"
#include "packet_socket.h"
#include "window_registry.h"

#include <pm/win.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace pm::win {
namespace {

using namespace protocol;

// The connection is read by whichever thread gets there: a thread with windows that waits for its
// messages watches it itself (so that its input reaches it with one wake-up, not two), and the
// reader thread reads when none of them waits. One thread at a time reads and handles, in the
// order the desktop sent. Each watcher registers the socket with EPOLLEXCLUSIVE ahead of the
// reader's registration: the kernel wakes the first registration whose thread sleeps, so the
// reader wakes only when no watcher sleeps. Were it to wake both, the read lock keeps the order.
struct Link : DesktopChannel, DesktopEvents::Connection {
    Link() { UseDesktopChannel(this); }

    // DesktopChannel
    bool Send(const ToDesktop& message, int fd) override;
    std::optional<ToProgram> Ask(const std::function<ToDesktop(std::uint32_t req)>& request) override;
    // DesktopEvents::Connection
    void Answered(std::uint32_t req, ToProgram answer) override;
    void DroppedBecause(std::string reason) override { dropped_because = std::move(reason); }
    void Ending() override;

    DesktopEvents events{*this};
    std::mutex connect_mutex; // one connector at a time
    std::mutex send_mutex;
    // Taken to read and handle the desktop's messages, and to replace the connection (with the
    // send lock inside it); every reader checks the generation it registered for under it.
    std::mutex read_mutex;
    std::unique_ptr<ProgramConnection> connection;
    UniqueFd reader_epoll;
    std::string dropped_because; // why the desktop dropped this process, when it said so
    // The connection's number while it can be watched, 0 when there is none or it has closed.
    std::atomic<std::uint64_t> watchable{0};
    std::uint64_t generation = 0;
    std::thread reader;
    std::atomic<bool> reader_done{false}; // the desktop went away: the next anchor block connects anew
    std::atomic<bool> ending{false}; // the program ends: queues made from now on are told to quit
    std::atomic<bool> closing{false}; // this process ends the connection itself
    std::string path;                 // the desktop's socket, for the message when it goes
    // The desktop's answers to this process's own requests, by request number.
    std::mutex answers_mutex;
    std::condition_variable answered;
    std::map<std::uint32_t, std::optional<ToProgram>> answers;
    std::uint32_t next_req = 1;
};

Link& TheLink()
{
    static Immortal<Link> link;
    return link.get();
}

// pmdesk beside this library: <prefix>/lib/libpmwin.so -> <prefix>/bin/pmdesk when installed,
// <build>/lib -> <build>/bin in the build tree; never one of another installation.
std::string DesktopProgram()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&DesktopProgram), &info) || !info.dli_fname)
        return {};
    const auto folder = std::filesystem::path(info.dli_fname).parent_path();
    for (const char* relative : {PM_BINDIR_FROM_LIBDIR, PM_BUILD_BINDIR_FROM_LIBDIR}) {
        auto candidate = folder / relative / "pmdesk";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// Starts pmdesk --auto detached from this process (in a session of its own, not our child), so
// that it outlives us and never waits as our zombie.
bool StartDesktop()
{
    const std::string program = DesktopProgram();
    if (program.empty())
        return false;
    const char* argv[] = {program.c_str(), "--auto", nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::close_range(3, ~0u, 0);
            ::execv(argv[0], const_cast<char* const*>(argv));
        }
        ::_exit(0);
    }
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Nothing when no desktop answers there; `foreign` is set when one of another user does.
std::unique_ptr<ProgramConnection> Connect(const std::string& path, bool& foreign)
{
    std::string error;
    auto c = std::make_unique<ProgramConnection>(path, error);
    if (c->foreign()) {
        std::fprintf(stderr, "pm: %s.\n", error.c_str());
        foreign = true;
    }
    return c->is_open() ? std::move(c) : nullptr;
}

// Set while this thread reads and handles the desktop's messages, under the read lock.
thread_local bool t_reading = false;

// Every message queue of the process leaves its loop, and so does each one made from now on.
void Link::Ending()
{
    ending.store(true);
    QMSG quit{};
    quit.msg = WM_QUIT;
    for (const auto& queue : Registry().Queues())
        queue->Post(quit);
}

void Link::Answered(std::uint32_t req, ToProgram answer)
{
    std::lock_guard lock(answers_mutex);
    if (auto it = answers.find(req); it != answers.end()) {
        it->second = std::move(answer);
        answered.notify_all();
    }
}

bool Link::Send(const ToDesktop& message, int fd)
{
    std::lock_guard lock(send_mutex);
    return connection && connection->Send(message, fd);
}

std::optional<ToProgram> Link::Ask(const std::function<ToDesktop(std::uint32_t req)>& request)
{
    std::uint32_t req;
    {
        std::lock_guard lock(answers_mutex);
        req = next_req++;
        if (req == 0)
            req = next_req++;
        answers[req] = std::nullopt;
    }
    const bool sent = Send(request(req), -1);
    std::unique_lock lock(answers_mutex);
    if (sent)
        answered.wait_for(lock, std::chrono::seconds(10), [&] { return answers[req].has_value() || reader_done.load(); });
    std::optional<ToProgram> answer = std::move(answers[req]);
    answers.erase(req);
    return answer;
}


// Set once this process lost its desktop (it ended, or dropped this process): the process then
// ends with kDesktopLostStatus instead of 0. Never cleared: windows lost stay lost.
std::atomic<bool> g_desktop_lost{false};

// Handles every message that has arrived; false once the connection has closed, which is then no
// longer watched. Under the read lock.
bool DrainLocked(ProgramConnection& connection)
{
    t_reading = true;
    while (auto received = connection.Receive(0))
        TheLink().events.Handle(received->message);
    t_reading = false;
    if (!connection.closed())
        return true;
    TheLink().watchable.store(0, std::memory_order_release);
    return false;
}

void ReadDesktop(ProgramConnection* connection, int epoll_fd)
{
    Link& link = TheLink();
    // What came in the welcome's packet is handled before the first wait: no packet wakes anyone
    // for it.
    for (;;) {
        {
            std::lock_guard lock(link.read_mutex);
            if (!DrainLocked(*connection))
                break;
        }
        epoll_event event;
        if (::epoll_wait(epoll_fd, &event, 1, -1) < 0 && errno != EINTR)
            break;
    }
    link.events.DesktopGone();
    {
        std::lock_guard lock(link.answers_mutex);
        link.reader_done.store(true);
        link.answered.notify_all();
    }
    if (link.closing.load())
        return;
    std::string error, dropped;
    {
        std::lock_guard lock(link.read_mutex);
        error = connection->error();
        dropped = link.dropped_because;
    }
    // A desktop that ended, dropped this process or sends what it cannot read would leave it deaf:
    // its windows gone, its keys lost. It ends instead, the way a program ends, through its
    // message loops, and its exit status says so.
    if (!error.empty())
        std::fprintf(stderr, "pm: the connection to the desktop broke (%s); the program ends.\n", error.c_str());
    else if (!dropped.empty())
        std::fprintf(stderr, "pm: the connection to the desktop broke (the desktop disconnected this program: %s); "
                             "the program ends.\n", dropped.c_str());
    else
        std::fprintf(stderr, "pm: the desktop at %s has ended; the program ends.\n", link.path.c_str());
    g_desktop_lost.store(true);
    connection->Shutdown();
    link.Ending();
}

// Adds the socket to an epoll set, exclusive where the kernel allows it (elsewhere every watcher
// wakes, and the read lock keeps the order).
bool WatchReadable(int epoll, int socket, std::uint64_t data)
{
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLEXCLUSIVE;
    readable.data.u64 = data;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &readable) == 0)
        return true;
    readable.events = EPOLLIN;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &readable) == 0;
}

// What a thread that watches the connection keeps: its epoll set (its queue's wake descriptor and
// the socket), for which connection and which queue.
struct Watch {
    UniqueFd epoll;
    std::uint64_t generation = 0;
    std::shared_ptr<WakeSignal> signal;
    bool failed = false; // for this generation and signal: the thread waits as if it had no windows
};

thread_local Watch t_watch;

// The calling thread's epoll set for the current connection, made on first need; -1 when there is
// nothing to watch.
int PrepareWatch(const std::shared_ptr<WakeSignal>& signal)
{
    Link& link = TheLink();
    Watch& w = t_watch;
    const std::uint64_t generation = link.watchable.load(std::memory_order_acquire);
    if (generation == 0)
        return -1;
    if (w.generation == generation && w.signal == signal)
        return w.failed ? -1 : w.epoll.get();
    w.epoll.reset();
    w.generation = generation;
    w.signal = signal;
    w.failed = true;
    std::lock_guard lock(link.read_mutex);
    if (link.watchable.load(std::memory_order_acquire) != generation || !link.connection)
        return -1;
    const int socket = link.connection->fd();
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    const int wake_fd = signal->WakeFd();
    if (!epoll || wake_fd < 0)
        return -1;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WakeSignal::kWakeData;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake_fd, &wake) != 0 || !WatchReadable(epoll.get(), socket, 1))
        return -1;
    // The reader's registration moves behind this one. Between the two calls nobody may be woken
    // for a packet; the new registration then finds it readable and wakes the reader.
    ::epoll_ctl(link.reader_epoll.get(), EPOLL_CTL_DEL, socket, nullptr);
    WatchReadable(link.reader_epoll.get(), socket, 0);
    w.epoll = std::move(epoll);
    w.failed = false;
    return w.epoll.get();
}

// Handles what has arrived on the connection that the calling thread watches; false when that
// connection has closed or was replaced.
bool DrainWatched(std::uint64_t generation)
{
    Link& link = TheLink();
    std::lock_guard lock(link.read_mutex);
    if (link.watchable.load(std::memory_order_acquire) != generation || !link.connection)
        return false;
    if (DrainLocked(*link.connection))
        return true;
    // The reader ends on the close; a connection closed for a malformed packet is shut down, which
    // wakes it.
    link.connection->Shutdown();
    return false;
}

// Destroys the connection once its reader has ended, when no watcher reads it.
void ReleaseConnection()
{
    Link& link = TheLink();
    std::unique_ptr<ProgramConnection> connection;
    UniqueFd reader_epoll;
    {
        // A thread that ends the process while it handles the desktop's messages holds the lock.
        std::unique_lock read_lock(link.read_mutex, std::defer_lock);
        if (!t_reading)
            read_lock.lock();
        std::lock_guard lock(link.send_mutex);
        link.watchable.store(0, std::memory_order_release);
        connection = std::move(link.connection);
        reader_epoll = std::move(link.reader_epoll);
    }
}

// Runs after the exit list, the program's own handlers and the libraries' destructors, all
// registered later. A program that lost its desktop and would end with 0 ends with
// kDesktopLostStatus; a status of its own stays. The streams are written out as exit() does it
// last: fcloseall() is glibc's own clean-up, which takes no stream's lock (another thread may hold
// standard input's in a read that never returns).
void EndWithDesktopLostStatus(int status, void*)
{
    if (status != 0 || !g_desktop_lost.load())
        return;
    ::fcloseall();
    ::_exit(kDesktopLostStatus);
}

// Registered when the library is loaded, before main, so that it runs after nearly everything else.
[[gnu::constructor]] void WatchTheExitStatus() { ::on_exit(EndWithDesktopLostStatus, nullptr); }

} // namespace

bool ConnectDesktop()
{
    Link& link = TheLink();
    std::lock_guard connecting(link.connect_mutex);
    std::thread old_reader;
    {
        std::lock_guard lock(link.send_mutex);
        if (link.connection && !link.reader_done.load() && !link.connection->PeerGone())
            return true;
        if (link.connection)
            link.connection->Shutdown();
        old_reader = std::move(link.reader);
    }
    // The reader may be answering a query, which takes the send lock: it is joined outside it.
    if (old_reader.joinable())
        old_reader.join();
    ReleaseConnection();
    std::string error;
    const std::string path = DesktopSocketPath(error);
    if (path.empty()) {
        std::fprintf(stderr, "pm: %s\n", error.c_str());
        return false;
    }
    bool foreign = false;
    auto connection = Connect(path, foreign);
    if (foreign)
        return false;
    if (!connection) {
        // One starter at a time; the others find its desktop when they get the lock.
        const int lock_fd = ::open((path + ".start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd >= 0)
            ::flock(lock_fd, LOCK_EX);
        connection = Connect(path, foreign);
        if (!connection && !foreign && StartDesktop()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!connection && !foreign && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                connection = Connect(path, foreign);
            }
        }
        if (lock_fd >= 0)
            ::close(lock_fd);
        if (foreign)
            return false;
        if (!connection) {
            std::fprintf(stderr, "The desktop at %s cannot be reached or started.\n", path.c_str());
            return false;
        }
    }
    auto welcome = connection->Receive(10000);
    if (welcome && std::holds_alternative<Refused>(welcome->message))
        std::fprintf(stderr, "pm: the desktop at %s refused this program: %s.\n", path.c_str(),
                     std::get<Refused>(welcome->message).reason.c_str());
    if (!welcome || !std::holds_alternative<Welcome>(welcome->message))
        return false;
    link.events.Welcomed(std::get<Welcome>(welcome->message));
    UniqueFd reader_epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!reader_epoll || !WatchReadable(reader_epoll.get(), connection->fd(), 0))
        return false;
    std::lock_guard read_lock(link.read_mutex);
    std::lock_guard lock(link.send_mutex);
    link.connection = std::move(connection);
    link.reader_epoll = std::move(reader_epoll);
    link.dropped_because.clear();
    link.watchable.store(++link.generation, std::memory_order_release);
    link.reader_done.store(false);
    link.ending.store(false);
    link.closing.store(false);
    link.path = path;
    // The reader takes no signals: they stay with the program's threads and the exit list's watcher.
    struct NoSignalsMeanwhile {
        sigset_t previous;
        NoSignalsMeanwhile()
        {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        }
        ~NoSignalsMeanwhile() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    };
    {
        NoSignalsMeanwhile blocked;
        link.reader = std::thread(ReadDesktop, link.connection.get(), link.reader_epoll.get());
    }
    // A program whose other threads still hold anchor blocks is connected until it ends, and the
    // reader must not run on while the libraries' static objects are destroyed: the handler,
    // registered after those objects exist, runs before their destructors.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(DisconnectDesktop); });
    return true;
}

void DisconnectDesktop()
{
    Link& link = TheLink();
    std::lock_guard connecting(link.connect_mutex);
    std::thread reader;
    {
        std::lock_guard lock(link.send_mutex);
        if (!link.connection)
            return;
        // A desktop already gone is lost, however soon the program meant to let go of it.
        link.closing.store(!link.connection->PeerGone());
        link.connection->Shutdown();
        reader = std::move(link.reader);
    }
    if (reader.joinable()) {
        // The process may end from the reader itself, which cannot wait for its own end, or from
        // a thread that holds the read lock, for which the reader may wait.
        if (reader.get_id() == std::this_thread::get_id() || t_reading)
            reader.detach();
        else
            reader.join();
    }
    ReleaseConnection();
}

bool WaitForMessages(const std::shared_ptr<WakeSignal>& signal, std::uint32_t seen, WakeSignal::Deadline deadline)
{
    for (;;) {
        const int watch = PrepareWatch(signal);
        if (watch < 0)
            return signal->Wait(seen, deadline);
        switch (signal->WaitWatching(seen, deadline, watch)) {
        case WakeSignal::Woken::kSettled: return true;
        case WakeSignal::Woken::kDeadline: return false;
        case WakeSignal::Woken::kWatched:
            // What arrived may be this thread's own: the next turn then returns at once.
            if (!DrainWatched(t_watch.generation))
                t_watch = Watch{};
            break;
        }
    }
}

bool ProgramEnding() { return TheLink().ending.load(); }

bool DesktopLost() { return g_desktop_lost.load(); }

} // namespace pm::win