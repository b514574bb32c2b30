// The exit list: routines that run once at any end of the process the host lets it see. Return from
// main and exit() reach it through atexit; SIGTERM, SIGINT, SIGHUP and SIGQUIT through a watcher
// thread, since the routines free platform objects and so cannot run inside a signal handler.
// After the list has run for a signal, the process still ends with that signal.
//
// The watcher alone takes those signals: they are blocked in the thread that adds the first routine
// (and so in every thread it starts later) and in the platform's own threads. A program thread
// started before that still has them open; a handler there hands the signal on to the watcher.
// So the threads that block them never return early from a wait because of them, and no thread
// can reach exit() and run the list as an ordinary end while a signal is ending the process.
//
// A signal ends the process as the platform ends one: its other threads stop where they stand
// before the list runs, so that the routines see all that those threads did and nothing runs
// beside them. Each thread that can take the stop signal is sent it, and its handler never
// returns; a thread that blocks it (the platform's own, which take no signals) goes on. Should a
// routine wait for something that a stopped thread holds, the process still ends by the signal
// after a few seconds.
#include <pm/kernel.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Routine {
    PFNEXITLIST pfn;
    unsigned order;
    unsigned sequence;
};

// Thrown by EXLST_EXIT to hand control back to the runner for the next routine.
struct HandOn {};

std::mutex g_mutex;
std::condition_variable g_done_cv;
std::vector<Routine> g_routines;
unsigned g_sequence = 0;
bool g_installed = false;
bool g_started = false;
bool g_done = false;
thread_local bool t_running_routine = false;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
sigset_t g_taken;                      // the signals that the watcher takes
pthread_t g_watcher;                   // valid once g_watching
std::atomic<bool> g_watching{false};
std::atomic<int> g_ending_signal{0};   // the signal that is ending the process, once one is

// The process is ending by a signal on the watcher: this thread waits for that end.
[[noreturn]] void AwaitSignalEnd()
{
    for (;;)
        ::pause();
}

// Ends the process with signo's own status: its default action, taken on this thread.
[[noreturn]] void EndBySignal(int signo)
{
    ::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    AwaitSignalEnd();
}

// The signal that stops the other threads; the program's own use of it wins.
int StopSignal() { return SIGRTMAX - 3; }
bool g_stop_installed = false;
std::atomic<int> g_stopped{0};
constexpr auto kStopPatience = std::chrono::seconds(1);
constexpr unsigned kRoutinesPatienceS = 5;

void StopHere(int)
{
    g_stopped.fetch_add(1, std::memory_order_acq_rel);
    for (;;)
        ::pause();
}

// Whether the thread tid blocks signo, by what the host says of it; true when it cannot tell.
bool Blocks(const std::string& tid, int signo)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
    return true;
}

// Stops every other thread that can take the stop signal; returns once they have stopped, or
// after a while when one does not (a thread that ends meanwhile).
void StopOtherThreads()
{
    if (!g_stop_installed)
        return;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    int sent = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = task.path().filename();
        if (tid == self || Blocks(tid, StopSignal()))
            continue;
        if (::syscall(SYS_tgkill, ::getpid(), std::stoi(tid), StopSignal()) == 0)
            ++sent;
    }
    const auto give_up = std::chrono::steady_clock::now() + kStopPatience;
    while (g_stopped.load(std::memory_order_acquire) < sent && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Ends the process by signo if the routines have not finished in time.
void* EndAnyway(void* signal_number)
{
    const int signo = static_cast<int>(reinterpret_cast<std::intptr_t>(signal_number));
    ::sleep(kRoutinesPatienceS);
    EndBySignal(signo);
}

void StartWatchdog(int signo)
{
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t watchdog;
    if (::pthread_create(&watchdog, nullptr, EndAnyway, reinterpret_cast<void*>(static_cast<std::intptr_t>(signo))) == 0)
        ::pthread_detach(watchdog);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void RunExitList(USHORT term_code, bool for_signal)
{
    std::vector<Routine> routines;
    {
        std::unique_lock lock(g_mutex);
        if (!for_signal && g_ending_signal.load()) {
            lock.unlock();
            AwaitSignalEnd();
        }
        if (g_started) {
            // Another thread is already ending the process: let it finish first.
            g_done_cv.wait(lock, [] { return g_done; });
            return;
        }
        g_started = true;
        routines = g_routines;
    }
    // Lower order bytes first; among equal orders, the routine added last runs first.
    std::stable_sort(routines.begin(), routines.end(), [](const Routine& a, const Routine& b) {
        return a.order != b.order ? a.order < b.order : a.sequence > b.sequence;
    });
    for (const Routine& routine : routines) {
        t_running_routine = true;
        try {
            routine.pfn(term_code);
        } catch (const HandOn&) {
        } catch (...) {
            // A failing routine must not keep the others from running.
        }
        t_running_routine = false;
    }
    std::lock_guard lock(g_mutex);
    g_done = true;
    g_done_cv.notify_all();
}

void AtExit() { RunExitList(TC_EXIT, false); }

// Runs only on a thread that was started before the first routine was added: hands the signal on.
void PassToWatcher(int signo)
{
    const int saved = errno;
    if (g_watching.load())
        ::pthread_kill(g_watcher, signo);
    errno = saved;
}

bool IsPassToWatcher(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == PassToWatcher;
}

void* WatchSignals(void*)
{
    for (;;) {
        siginfo_t info{};
        const int signo = ::sigwaitinfo(&g_taken, &info);
        if (signo < 0)
            continue; // EINTR
        struct sigaction now {};
        ::sigaction(signo, nullptr, &now);
        // The program set its own disposition since: it keeps the signal, on this thread.
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
            continue;
        if (now.sa_flags & SA_SIGINFO) {
            now.sa_sigaction(signo, &info, nullptr);
            continue;
        }
        if (now.sa_handler != SIG_DFL && !IsPassToWatcher(now)) {
            now.sa_handler(signo);
            continue;
        }
        g_ending_signal.store(signo);
        // From here on no thread starts the list as an ordinary end; one that already did
        // finishes it, unstopped.
        bool started;
        {
            std::lock_guard lock(g_mutex);
            started = g_started;
        }
        if (!started) {
            StopOtherThreads();
            StartWatchdog(signo);
        }
        RunExitList(TC_KILLPROCESS, true);
        EndBySignal(signo);
    }
}

// A forked copy of the process has no watcher: it takes the signals the host's way.
void ChildAfterFork()
{
    if (!g_watching.exchange(false))
        return;
    for (int signo : kSignals)
        if (sigismember(&g_taken, signo)) {
            struct sigaction now {};
            ::sigaction(signo, nullptr, &now);
            if (IsPassToWatcher(now))
                ::signal(signo, SIG_DFL);
        }
    ::pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
}

// Called with g_mutex held, on the first EXLST_ADD.
void Install()
{
    if (g_installed)
        return;
    g_installed = true;
    std::atexit(AtExit);
    // A signal that the program ignores or handles itself is left to the program.
    sigemptyset(&g_taken);
    for (int signo : kSignals) {
        struct sigaction old {};
        ::sigaction(signo, nullptr, &old);
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaddset(&g_taken, signo);
    }
    ::pthread_sigmask(SIG_BLOCK, &g_taken, nullptr);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = ::pthread_create(&g_watcher, nullptr, WatchSignals, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        ::pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
        return;
    }
    ::pthread_detach(g_watcher);
    g_watching.store(true);
    struct sigaction stop {};
    ::sigaction(StopSignal(), nullptr, &stop);
    if (!(stop.sa_flags & SA_SIGINFO) && stop.sa_handler == SIG_DFL) {
        stop.sa_handler = StopHere;
        sigfillset(&stop.sa_mask);
        stop.sa_flags = 0;
        g_stop_installed = ::sigaction(StopSignal(), &stop, nullptr) == 0;
    }
    ::pthread_atfork(nullptr, nullptr, ChildAfterFork);
    for (int signo : kSignals) {
        if (!sigismember(&g_taken, signo))
            continue;
        struct sigaction action {};
        action.sa_handler = PassToWatcher;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signo, &action, nullptr);
    }
}

} // namespace

extern "C" USHORT APIENTRY DosExitList(USHORT fFnCode, PFNEXITLIST pfn)
{
    const unsigned function = fFnCode & 0xFF;
    const unsigned order = fFnCode >> 8;
    switch (function) {
    case EXLST_ADD: {
        if (!pfn)
            return ERROR_INVALID_PARAMETER;
        std::lock_guard lock(g_mutex);
        if (g_started)
            return ERROR_INVALID_FUNCTION;
        Install();
        auto it = std::find_if(g_routines.begin(), g_routines.end(),
                               [pfn](const Routine& r) { return r.pfn == pfn; });
        if (it != g_routines.end())
            it->order = order;
        else
            g_routines.push_back({pfn, order, g_sequence++});
        return NO_ERROR;
    }
    case EXLST_REMOVE: {
        std::lock_guard lock(g_mutex);
        auto it = std::find_if(g_routines.begin(), g_routines.end(),
                               [pfn](const Routine& r) { return r.pfn == pfn; });
        if (it == g_routines.end())
            return ERROR_INVALID_PARAMETER;
        g_routines.erase(it);
        return NO_ERROR;
    }
    case EXLST_EXIT:
        if (!t_running_routine)
            return ERROR_INVALID_FUNCTION;
        throw HandOn{};
    default:
        return ERROR_INVALID_FUNCTION;
    }
}
