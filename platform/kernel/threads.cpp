// Threads. Each DosCreateThread thread is a host thread on the host's default stack: the stack that
// the caller provides is sized for 16-bit code and too small here. Thread ids are the
// platform's: 16 bits, per process, 1 for the main thread and 2 onwards for the others.
#include <pm/kernel.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr TID kMainThread = 1;
constexpr TID kFirstThread = 2;

struct Registry {
    std::mutex mutex;
    std::map<TID, pthread_t> threads; // the DosCreateThread threads that still run
    TID next_id = kFirstThread;

    // The caller holds the mutex; 0 when every id is taken.
    TID AllocateId()
    {
        for (unsigned tries = 0; tries <= 0xFFFF - kFirstThread; ++tries) {
            const TID id = next_id;
            next_id = next_id == 0xFFFF ? kFirstThread : static_cast<TID>(next_id + 1);
            if (!threads.contains(id))
                return id;
        }
        return 0;
    }
};

// Threads may still be ending while the process exits, so the registry is never destroyed.
Registry& TheRegistry()
{
    union Immortal {
        Registry registry;
        Immortal() : registry() {}
        ~Immortal() {}
    };
    static Immortal immortal;
    return immortal.registry;
}

// Gives the id back however the thread ends: by returning or by DosExit, whose pthread_exit unwinds.
struct Registration {
    TID id;
    ~Registration()
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.threads.erase(id);
    }
};

void RunThread(PFNTHREAD routine, TID id)
{
    Registration registration{id};
    routine();
}

bool IsMainThread() { return ::gettid() == ::getpid(); }

USHORT ErrorOfScheduler(int error)
{
    // Leaving the idle class needs a nice limit or a privilege that not every host grants.
    return error == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
}

} // namespace

extern "C" USHORT APIENTRY DosCreateThread(PFNTHREAD pfnFun, PTID ptidThread, PBYTE /*pbThrdStack*/)
{
    if (!pfnFun || !ptidThread)
        return ERROR_INVALID_PARAMETER;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const TID id = registry.AllocateId();
    if (id == 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Stored before the thread starts, since the routine may read it.
    *ptidThread = id;
    try {
        std::thread thread(RunThread, pfnFun, id);
        // The thread cannot unregister before this: it needs the mutex, which is held here.
        registry.threads.emplace(id, thread.native_handle());
        thread.detach();
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}

extern "C" USHORT APIENTRY DosSetPrty(USHORT usScope, USHORT fPrtyClass, SHORT sChange, USHORT id)
{
    if (usScope != PRTYS_THREAD || sChange != 0)
        return ERROR_INVALID_PARAMETER;
    int policy = -1;
    switch (fPrtyClass) {
    case PRTYC_NOCHANGE: break;
    case PRTYC_IDLETIME: policy = SCHED_IDLE; break;
    case PRTYC_REGULAR: policy = SCHED_OTHER; break;
    default: return ERROR_INVALID_PARAMETER;
    }
    const sched_param param{};
    // Held while the target is changed, so that it cannot end and leave a stale handle behind.
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (id == 0 || id == kMainThread) {
        if (policy < 0)
            return NO_ERROR;
        // On Linux a thread id is a process id for the scheduler; the main thread's equals getpid().
        const pid_t target = id == 0 ? 0 : ::getpid();
        return ::sched_setscheduler(target, policy, &param) == 0 ? NO_ERROR : ErrorOfScheduler(errno);
    }
    const auto it = registry.threads.find(id);
    if (it == registry.threads.end())
        return ERROR_INVALID_PARAMETER;
    if (policy < 0)
        return NO_ERROR;
    const int error = ::pthread_setschedparam(it->second, policy, &param);
    return error == 0 ? NO_ERROR : ErrorOfScheduler(error);
}

extern "C" VOID APIENTRY DosExit(USHORT fTerminate, USHORT usExitCode)
{
    switch (fTerminate) {
    case EXIT_THREAD:
        if (!IsMainThread())
            ::pthread_exit(nullptr);
        // On the 16-bit platform the main thread's end is the process's end.
        std::exit(usExitCode);
    case EXIT_PROCESS: std::exit(usExitCode);
    default:
        std::fprintf(stderr, "DosExit: %u is neither EXIT_THREAD (0) nor EXIT_PROCESS (1); nothing ends.\n",
                     static_cast<unsigned>(fTerminate));
    }
}
