#include "in_process.h"

#include "clipboard.h"
#include "message_queue.h"
#include "window_registry.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace pm::test {

void MessageLog::Add(std::string line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> MessageLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> MessageLog::Take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

void MessageLog::Clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::size_t MessageLog::Count(const std::string& line) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

MessageLog& Heard()
{
    static MessageLog log;
    return log;
}

::testing::AssertionResult SameSequence(const std::vector<std::string>& heard, const std::vector<std::string>& expected)
{
    if (heard == expected)
        return ::testing::AssertionSuccess();
    const auto parted = std::mismatch(heard.begin(), heard.end(), expected.begin(), expected.end());
    std::ostringstream out;
    out << "the sequences part at line " << (parted.first - heard.begin()) << "\n";
    const auto show = [&](const char* name, const std::vector<std::string>& lines) {
        out << name << " (" << lines.size() << "):\n";
        for (std::size_t i = 0; i < lines.size(); ++i)
            out << (static_cast<std::ptrdiff_t>(i) == parted.first - heard.begin() ? " > " : "   ") << lines[i] << "\n";
    };
    show("heard", heard);
    show("expected", expected);
    return ::testing::AssertionFailure() << out.str();
}

void InProcess::SetUp()
{
    Heard().Clear();
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, NULLHANDLE);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, NULLHANDLE);
}

void InProcess::TearDown()
{
    if (hmq_)
        WinDestroyMsgQueue(hmq_);
    if (hab_)
        WinTerminate(hab_);
}

// A timer of the loop's own makes WinGetMsg return when nothing else can: everything the queue
// holds comes before a timer, and a paint that waits for its window's frame comes once it is due.
void InProcess::StartWaker() { waker_ = WinStartTimer(hab_, NULLHANDLE, 0, 1); }

void InProcess::StopWaker()
{
    WinStopTimer(hab_, NULLHANDLE, waker_);
    waker_ = 0;
}

bool InProcess::RunOne(std::vector<QMSG>* seen)
{
    QMSG q;
    const bool more = WinGetMsg(hab_, &q, NULLHANDLE, 0, 0);
    if (q.msg == WM_TIMER && q.hwnd == NULLHANDLE && SHORT1FROMMP(q.mp1) == waker_)
        return true;
    if (seen)
        seen->push_back(q);
    if (more)
        WinDispatchMsg(hab_, &q);
    return more;
}

std::vector<QMSG> InProcess::RunUntilIdle()
{
    std::vector<QMSG> seen;
    const auto queue = pm::win::CurrentQueue();
    if (!queue)
        return seen;
    StartWaker();
    for (bool quit = false; !quit;) {
        while (!queue->Idle() && !quit)
            quit = !RunOne(&seen);
        if (quit)
            break;
        // The desktop answers in order: by the time its answer to any question is here, what it
        // sent before (the answers to what the loop did) is on the queues.
        pm::win::ClipboardText();
        if (queue->Idle())
            break;
    }
    StopWaker();
    return seen;
}

} // namespace pm::test
