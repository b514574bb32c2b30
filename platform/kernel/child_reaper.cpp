// One thread per process waits on the pidfds of the platform's children with epoll and reaps each
// with waitid(P_PIDFD), which can only ever take that one child. It never waits for "any child" and
// installs no SIGCHLD handler: the host process may have children and habits of its own.
#include "child_reaper.h"

#include "unique_fd.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace pm {

namespace {

std::mutex g_start_mutex;
std::atomic<int> g_epoll{-1};
bool g_fork_handler_installed = false;

// Called directly: glibc 2.36 declares its wrapper without C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void ReapLoop(int epoll_fd)
{
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(epoll_fd, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int pidfd = events[i].data.fd;
            siginfo_t info{};
            int rc;
            do
                rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                              WEXITED | WNOHANG);
            while (rc < 0 && errno == EINTR);
            if (rc == 0 && info.si_pid == 0)
                continue; // not reapable yet; level-triggered epoll reports it again
            // Reaped, or already reaped by the host (ECHILD): either way this child is done. The
            // explicit removal matters when a forked copy of this process still holds the pidfd.
            ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, pidfd, nullptr);
            ::close(pidfd);
        }
    }
}

// A forked child has no reaper thread; it starts its own when it needs one. Its copy of the parent's
// epoll descriptor is dropped so that it never watches the parent's children.
void PrepareFork() { g_start_mutex.lock(); }
void ParentAfterFork() { g_start_mutex.unlock(); }
void ChildAfterFork()
{
    const int inherited = g_epoll.exchange(-1);
    if (inherited >= 0)
        ::close(inherited);
    g_start_mutex.unlock();
}

// The reaper's epoll descriptor, starting the reaper on first use; -1 when it cannot start.
int ReaperEpoll()
{
    int fd = g_epoll.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    std::lock_guard lock(g_start_mutex);
    fd = g_epoll.load(std::memory_order_relaxed);
    if (fd >= 0)
        return fd;
    UniqueFd epoll_fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_fd)
        return -1;
    // The reaper takes no signals, so that the host's handlers keep running on the host's threads.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(ReapLoop, epoll_fd.get()).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        return -1;
    if (!g_fork_handler_installed)
        g_fork_handler_installed = ::pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork) == 0;
    fd = epoll_fd.release();
    g_epoll.store(fd, std::memory_order_release);
    return fd;
}

// Without a pidfd (descriptors exhausted, or a kernel before 5.3) a thread waits for this one pid.
void ReapByThread(pid_t pid)
{
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Nothing is left to try: the child stays a zombie until this process ends.
    }
}

} // namespace

void ReapWhenEnded(pid_t pid)
{
    // Between posix_spawn and pidfd_open the child cannot be reaped by anyone who keeps to its own
    // children, so its pid still names it here.
    UniqueFd pidfd(PidfdOpen(pid));
    const int epoll_fd = pidfd ? ReaperEpoll() : -1;
    if (epoll_fd < 0) {
        ReapByThread(pid);
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = pidfd.get();
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pidfd.get(), &event) != 0) {
        ReapByThread(pid);
        return;
    }
    pidfd.release(); // the reaper closes it
}

} // namespace pm
