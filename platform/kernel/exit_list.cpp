// The exit list: routines that run once at any end of the process the host lets it see. Return from
// main and exit() reach it through atexit; SIGTERM, SIGINT, SIGHUP and SIGQUIT through a watcher
// thread, since the routines free platform objects and so cannot run inside a signal handler.
// After the list has run for a signal, the process still ends with that signal.
#include <pm/kernel.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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
int g_signal_pipe[2] = {-1, -1};
thread_local bool t_running_routine = false;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void RunExitList(USHORT term_code)
{
    std::vector<Routine> routines;
    {
        std::unique_lock lock(g_mutex);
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

void AtExit() { RunExitList(TC_EXIT); }

void OnSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void* WatchSignals(void*)
{
    unsigned char byte = 0;
    while (::read(g_signal_pipe[0], &byte, 1) != 1) {
        if (errno != EINTR)
            return nullptr;
    }
    const int signo = byte;
    RunExitList(TC_KILLPROCESS);
    ::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    return nullptr;
}

// Called with g_mutex held, on the first EXLST_ADD.
void Install()
{
    if (g_installed)
        return;
    g_installed = true;
    std::atexit(AtExit);
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0)
        return;
    // The watcher takes no signal itself, so that every handler runs on a thread of the program.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, nullptr, WatchSignals, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        return;
    ::pthread_detach(thread);
    for (int signo : kSignals) {
        struct sigaction old {};
        ::sigaction(signo, nullptr, &old);
        // A signal that the program ignores or handles itself is left to the program.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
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
