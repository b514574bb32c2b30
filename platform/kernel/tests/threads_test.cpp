/*
 * Checks thread creation, priority classes and exit. The thread routines take no arguments, so
 * they report through the global record g: a routine writes under the mutex and notifies, while
 * the test waits for the entry it expects. Start remembers the thread ids, and TearDown waits
 * until they are released, which keeps a late routine from writing into the next test's record.
 * Cases that end the process or put its main thread into the idle class run in a child process as
 * death tests.
 */
#include <pm/kernel.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// What the thread routines, which take no arguments, leave for the test to see.
struct Shared {
    // Guards the record while routines run. Writers notify after a change, as WaitFor looks again
    // when it is woken.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    std::vector<int> policies;
    std::vector<USHORT> results;
    bool go = false;
    bool unwound = false;
    bool after_exit = false;
    // DosCreateThread writes own_id directly when given its address; seen_id is the copy the
    // routine took. Neither may be 0 once a routine has run.
    TID own_id = 0;
    TID seen_id = 0;

    // Wakes nobody, so it must run while no routine is using the record.
    void Reset()
    {
        std::lock_guard lock(mutex);
        threads.clear();
        policies.clear();
        results.clear();
        go = unwound = after_exit = false;
        own_id = seen_id = 0;
    }

    // The condition is called with the mutex held, so it may read the record but must not lock
    // again. After ten seconds the result is whatever the condition says then, which turns a hang
    // into a failed check.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

Shared g;

// The stack that callers hand over, far smaller than a host thread needs.
BYTE g_stack[512];
// Stacks grow downwards, so callers pass the address just past the end. Several threads get the
// same address at once, which works only because their routines run elsewhere.
PBYTE StackTop() { return g_stack + sizeof g_stack; }

void RecordThread()
{
    // More stack than the caller's buffer holds: the routine must be on a host stack.
    volatile char deep[64 * 1024];
    // Writing to both ends of the volatile array makes the 64 KiB really be used; on the 512-byte
    // buffer this would overrun.
    deep[0] = 1;
    deep[sizeof deep - 1] = 1;
    std::unique_lock lock(g.mutex);
    g.threads.push_back(std::this_thread::get_id());
    g.changed.notify_all();
    // Stay alive until all three have recorded themselves: the host reuses the ids of ended threads.
    g.changed.wait_for(lock, std::chrono::seconds(10), [] { return g.threads.size() >= 3; });
}

// Copies the id that creation should have stored by now. If it is still 0, the waiting test never
// sees its condition met and fails.
void RecordOwnId()
{
    std::lock_guard lock(g.mutex);
    g.seen_id = g.own_id;
    g.changed.notify_all();
}

void GoIdleThenRegular()
{
    const USHORT idle = DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
    // On Linux, 0 means the calling thread, so this reads the class of this routine's thread and
    // not that of the test.
    const int idle_policy = sched_getscheduler(0);
    const USHORT regular = DosSetPrty(PRTYS_THREAD, PRTYC_REGULAR, 0, 0);
    const int regular_policy = sched_getscheduler(0);
    // Both calls are made before locking and published together, so a test that sees two results
    // also finds both policies.
    std::lock_guard lock(g.mutex);
    g.results = {idle, regular};
    g.policies = {idle_policy, regular_policy};
    g.changed.notify_all();
}

void RecordPolicyOnGo()
{
    // Holds the thread alive until the test has changed its priority. WaitFor gives the mutex back
    // on return, hence the new lock below.
    g.WaitFor([] { return g.go; });
    std::lock_guard lock(g.mutex);
    g.policies.push_back(sched_getscheduler(0));
    g.changed.notify_all();
}

// Its destructor runs only if the stack is unwound, which tells an orderly thread end from one
// that just stops.
struct SetsUnwoundWhenDestroyed {
    ~SetsUnwoundWhenDestroyed()
    {
        std::lock_guard lock(g.mutex);
        g.unwound = true;
        g.changed.notify_all();
    }
};

void EndThreadEarly()
{
    SetsUnwoundWhenDestroyed guard;
    // Must not return. The guard above has to be destroyed on the way out, and the lines below
    // leave a trace only if execution gets past this call.
    DosExit(EXIT_THREAD, 3);
    std::lock_guard lock(g.mutex);
    g.after_exit = true;
}

void EndProcessWith9() { DosExit(EXIT_PROCESS, 9); }

// Run on a second thread: the last argument, 1, is the main thread's id, so the caller's own class
// stays as it is.
void MainThreadToIdle() { DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 1); }

// Whether this host lets an unprivileged thread go back from SCHED_IDLE to SCHED_OTHER.
bool HostLetsAThreadLeaveIdle()
{
    bool allowed = false;
    // Tried on a thread of its own, because a host that refuses the way back would leave the
    // test's thread idle for good. The join also makes the result ready to read.
    std::thread probe([&] {
        const sched_param param{};
        sched_setscheduler(0, SCHED_IDLE, &param);
        allowed = sched_setscheduler(0, SCHED_OTHER, &param) == 0;
    });
    probe.join();
    return allowed;
}

// Asks for no change of class, which succeeds as long as the id belongs to a thread and alters
// nothing. The id is polled every 2 milliseconds, and after ten seconds the thread counts as
// stuck.
bool WaitUntilIdReleased(TID id)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DosSetPrty(PRTYS_THREAD, PRTYC_NOCHANGE, 0, id) == NO_ERROR) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Every case starts from a clean record and ends when its threads have left their routines, so that
// no routine of one case touches the record of the next.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { g.Reset(); }
    // Covers ids from Start only, and runs even after a failed ASSERT. A test that calls
    // DosCreateThread itself has to wait for its thread on its own.
    void TearDown() override
    {
        for (TID id : started_)
            EXPECT_TRUE(WaitUntilIdReleased(id)) << "thread " << id << " still runs";
    }

    TID Start(PFNTHREAD routine)
    {
        TID id = 0;
        EXPECT_EQ(DosCreateThread(routine, &id, StackTop()), NO_ERROR);
        started_.push_back(id);
        return id;
    }

private:
    std::vector<TID> started_;
};

using DosCreateThreadTest = ThreadTest;
using DosSetPrtyTest = ThreadTest;
using DosExitTest = ThreadTest;

TEST_F(DosCreateThreadTest, RunsEachRoutineOnAHostThreadWithADistinctId)
{
    TID ids[3] = {};
    for (TID& id : ids)
        id = Start(RecordThread);
    ASSERT_TRUE(g.WaitFor([] { return g.threads.size() == 3; }));
    const std::set<std::thread::id> threads(g.threads.begin(), g.threads.end());
    EXPECT_EQ(threads.size(), 3u);
    // Three distinct ids could still include the test's own thread, so that is ruled out
    // separately.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    const std::set<TID> distinct(std::begin(ids), std::end(ids));
    EXPECT_EQ(distinct.size(), 3u);
    for (TID id : ids)
        EXPECT_GE(id, 2) << "1 is the main thread";
}

TEST_F(DosCreateThreadTest, StoresTheIdBeforeTheRoutineRuns)
{
    // Passes the shared field itself instead of using Start, whose id goes to a local variable
    // that the routine cannot see. This thread is therefore not in the fixture's list and is
    // waited for below.
    ASSERT_EQ(DosCreateThread(RecordOwnId, &g.own_id, StackTop()), NO_ERROR);
    const TID id = g.own_id;
    ASSERT_TRUE(g.WaitFor([] { return g.seen_id != 0; }));
    EXPECT_EQ(g.seen_id, id);
    EXPECT_TRUE(WaitUntilIdReleased(id));
}

TEST_F(DosCreateThreadTest, RefusesAMissingRoutineOrIdAddress)
{
    TID id = 0;
    EXPECT_EQ(DosCreateThread(nullptr, &id, StackTop()), ERROR_INVALID_PARAMETER);
    // A valid routine is given here, so the missing id address is the sole reason for the refusal.
    EXPECT_EQ(DosCreateThread(RecordThread, nullptr, StackTop()), ERROR_INVALID_PARAMETER);
}

TEST_F(DosSetPrtyTest, IdleTimeAppliesToTheCallingThreadOnly)
{
    Start(GoIdleThenRegular);
    ASSERT_TRUE(g.WaitFor([] { return g.results.size() == 2; }));
    EXPECT_EQ(g.results[0], NO_ERROR);
    EXPECT_EQ(g.policies[0], SCHED_IDLE);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the creating thread keeps its class";
    // Leaving the idle class depends on the host's limits, so the expectation follows what the
    // probe finds. Either way result and policy must agree: a refused change leaves the thread
    // idle.
    if (HostLetsAThreadLeaveIdle()) {
        EXPECT_EQ(g.results[1], NO_ERROR);
        EXPECT_EQ(g.policies[1], SCHED_OTHER);
    } else {
        EXPECT_EQ(g.results[1], ERROR_ACCESS_DENIED);
        EXPECT_EQ(g.policies[1], SCHED_IDLE);
    }
}

TEST_F(DosSetPrtyTest, ReachesAnotherThreadByItsIdWhileItRuns)
{
    const TID id = Start(RecordPolicyOnGo);
    // The routine is still waiting for go, so the id is sure to belong to a living thread here.
    // Setting go only afterwards guarantees that the recorded policy is the changed one.
    EXPECT_EQ(DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, id), NO_ERROR);
    {
        std::lock_guard lock(g.mutex);
        g.go = true;
        g.changed.notify_all();
    }
    ASSERT_TRUE(g.WaitFor([] { return g.policies.size() == 1; }));
    EXPECT_EQ(g.policies[0], SCHED_IDLE);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_TRUE(WaitUntilIdReleased(id)) << "an ended thread's id must no longer be accepted";
}

TEST_F(DosSetPrtyTest, IdOneIsTheMainThread)
{
    // In this style gtest starts the test program anew for the child, which suits a statement that
    // creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The main thread may be unable to leave the idle class again, so this happens in a child. It
    // looks up to 5000 times with 1 millisecond between, about five seconds, and reports the
    // outcome as its exit code.
    EXPECT_EXIT(
        {
            TID id = 0;
            DosCreateThread(MainThreadToIdle, &id, StackTop());
            for (int i = 0; i < 5000 && sched_getscheduler(0) != SCHED_IDLE; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(sched_getscheduler(0) == SCHED_IDLE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DosSetPrtyTest, RefusesWhatItDoesNotSupport)
{
    struct Case {
        const char* name;
        USHORT scope;
        USHORT priority_class;
        SHORT change;
        USHORT id;
    };
    const Case cases[] = {
        {"ProcessScope", PRTYS_PROCESS, PRTYC_IDLETIME, 0, 0},
        {"ProcessTreeScope", PRTYS_PROCESSTREE, PRTYC_IDLETIME, 0, 0},
        {"UnknownScope", 3, PRTYC_IDLETIME, 0, 0},
        {"TimeCriticalClass", PRTYS_THREAD, 3, 0, 0},
        {"UnknownClass", PRTYS_THREAD, 9, 0, 0},
        {"LevelChange", PRTYS_THREAD, PRTYC_IDLETIME, 1, 0},
        {"NegativeLevelChange", PRTYS_THREAD, PRTYC_REGULAR, -31, 0},
        {"NoSuchThread", PRTYS_THREAD, PRTYC_IDLETIME, 0, 0xFFF0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DosSetPrty(c.scope, c.priority_class, c.change, c.id), ERROR_INVALID_PARAMETER) << c.name;
    // The rows with id 0 concern the calling thread, so an idle request that was applied despite
    // its error code would show here.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    // The counterpart to the refusals, and what WaitUntilIdReleased builds on: no change is a
    // valid request.
    EXPECT_EQ(DosSetPrty(PRTYS_THREAD, PRTYC_NOCHANGE, 0, 0), NO_ERROR);
}

TEST_F(DosExitTest, EndsOnlyTheCallingThreadAndUnwindsIt)
{
    const TID id = Start(EndThreadEarly);
    ASSERT_TRUE(g.WaitFor([] { return g.unwound; }));
    // The destructor reports while the thread is still on its way out. Waiting for the id's
    // release makes after_exit final before it is read.
    EXPECT_TRUE(WaitUntilIdReleased(id));
    std::lock_guard lock(g.mutex);
    EXPECT_FALSE(g.after_exit);
}

TEST_F(DosExitTest, EndsTheProcessWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DosExit(EXIT_PROCESS, 7), ::testing::ExitedWithCode(7), "");
    // With no other thread to fall back on, ending the main thread ends the process, and the
    // thread's code becomes the exit code.
    EXPECT_EXIT(DosExit(EXIT_THREAD, 5), ::testing::ExitedWithCode(5), "") << "on the main thread";
    // The main thread sleeps for ever, so the child can end with 9 only if DosExit on the second
    // thread ends the whole process.
    EXPECT_EXIT(
        {
            TID id = 0;
            DosCreateThread(EndProcessWith9, &id, StackTop());
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(9), "");
}

TEST_F(DosExitTest, UnknownActionIsReportedAndEndsNothing)
{
    ::testing::internal::CaptureStderr();
    // Reaching the next line is part of the test: an unknown action writes a message and returns
    // to its caller.
    DosExit(2, 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("DosExit: 2 is neither EXIT_THREAD (0) nor EXIT_PROCESS (1)"), std::string::npos) << said;
}

} // namespace
