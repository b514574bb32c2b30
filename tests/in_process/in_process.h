// Tests that run windows in their own process: a headless desktop of their own, an anchor block
// and a message queue on the test's thread, a message loop run until nothing is left to do, and
// one log of what window procedures heard, held against the sequence a test expects.
#pragma once

#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace pm::test {

// What window procedures heard, in order, from every thread of the process. Procedures are plain
// functions that reach it through Heard(); each test starts with it empty.
class MessageLog {
public:
    void Add(std::string line);
    std::vector<std::string> Lines() const;
    // The lines so far; the log is empty again.
    std::vector<std::string> Take();
    void Clear();
    std::size_t Count(const std::string& line) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

MessageLog& Heard();

// Whether heard is exactly expected; when not, both sequences and the first line where they part.
::testing::AssertionResult SameSequence(const std::vector<std::string>& heard, const std::vector<std::string>& expected);

class InProcess : public ::testing::Test {
protected:
    // The desktop runs in these modes (pmdesk's arguments).
    explicit InProcess(const std::vector<std::string>& desktop_mode = {"--headless"}) : desktop_(desktop_mode) {}
    void SetUp() override;
    void TearDown() override;

    // Runs the thread's message loop until nothing is left to do: every message sent to the thread
    // or posted to it, its input, every window's paint (each after its frame), and what the desktop
    // sends back for what the loop did, until a round trip to the desktop brings nothing more.
    // Timers that are not due yet are not waited for. Returns what it dispatched; a WM_QUIT ends
    // it and is returned too.
    std::vector<QMSG> RunUntilIdle();

    // Runs the loop until done() holds, asked after each message and at least every few
    // milliseconds (timers and other threads make things happen meanwhile); false when it still
    // does not after the patience, or when WM_QUIT ended the loop first.
    template <class F> bool RunUntil(F done)
    {
        StartWaker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (!done() && std::chrono::steady_clock::now() < deadline && RunOne()) {
        }
        StopWaker();
        return done();
    }

    Desktop desktop_;
    HAB hab_ = NULLHANDLE;
    HMQ hmq_ = NULLHANDLE;

private:
    // One message dispatched, or the waker's beat; false at WM_QUIT.
    bool RunOne(std::vector<QMSG>* seen = nullptr);
    void StartWaker();
    void StopWaker();
    USHORT waker_ = 0;
};

} // namespace pm::test
