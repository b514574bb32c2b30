// libFuzzer target: any sequence of tool requests, program answers (matching, stale or made up),
// programs without room, and clients that go, played against the desktop's tool requests. Each
// request a tool made is answered once, never twice and never under a number it did not use; a
// tool never waits for more than its bound; and once every program has gone nothing waits.
#include "tool_requests.h"

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace {

using namespace pm::protocol;
using pm::desktop::ToolRequests;

// Programs at slots 1-4, tools at 5-7; slot 9 is nobody's.
constexpr std::uint32_t kPrograms = 4, kTools = 3, kNobody = 9;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
    std::uint32_t Word() { return Byte() | Byte() << 8; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

struct Model : pm::desktop::Outbox {
    std::set<std::uint32_t> programs, full;
    // What each tool waits for: its numbers, with how many requests of each are unanswered.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> waiting;
    std::map<std::uint32_t, std::uint32_t> asked_of; // the desktop's numbers each program was asked under

    void Post(std::uint32_t slot, const ToProgram& m) override
    {
        if (slot > kPrograms)
            std::abort(); // a request forwarded to a tool, or to nobody
        std::visit([&](const auto& v) {
            if constexpr (requires { v.req; })
                asked_of[slot] = v.req;
        }, m);
    }
    bool PostForTool(std::uint32_t slot, const ToProgram& m) override
    {
        if (full.count(slot))
            return false;
        Post(slot, m);
        return true;
    }
    void PostToEveryProgram(const ToProgram&) override {}
    void Answer(std::uint32_t slot, const ToTool& m) override
    {
        const std::uint32_t req = std::visit([](const auto& v) -> std::uint32_t {
            if constexpr (requires { v.req; })
                return v.req;
            else
                return 0;
        }, m);
        auto it = waiting.find({slot, req});
        if (it == waiting.end() || it->second <= 0)
            std::abort(); // an answer the tool did not ask for, or a second one
        if (--it->second == 0)
            waiting.erase(it);
    }
    bool IsProgram(std::uint32_t slot) const override { return programs.count(slot) != 0; }

    std::size_t Waiting(std::uint32_t tool) const
    {
        std::size_t n = 0;
        for (const auto& [key, count] : waiting)
            if (key.first == tool)
                n += static_cast<std::size_t>(count);
        return n;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Model model;
    for (std::uint32_t s = 1; s <= kPrograms; ++s)
        model.programs.insert(s);
    ToolRequests requests(model);
    Bytes in(data, size);
    std::set<std::uint32_t> gone_tools;
    while (!in.empty()) {
        const std::uint8_t op = in.Byte();
        const std::uint32_t pick = in.Byte() % (kPrograms + 1);
        const std::uint32_t program = pick == 0 ? kNobody : pick;
        const std::uint32_t tool = 1 + kPrograms + in.Byte() % kTools;
        switch (op % 7) {
        case 0: { // a tool asks about a window of a program
            if (gone_tools.count(tool))
                break;
            const std::uint32_t tool_req = in.Byte();
            const auto kind = static_cast<ToolRequests::Forward>(in.Byte() % 4);
            ++model.waiting[{tool, tool_req}];
            requests.Ask(tool, (program << kSlotShift) | 1, tool_req, kind,
                         [&](std::uint32_t req) -> ToProgram { return DoQueryTree{req, (program << kSlotShift) | 1, 0}; });
            if (model.Waiting(tool) > pm::desktop::kMaxPendingPerTool)
                std::abort();
            break;
        }
        case 1: case 2: case 3: { // a program answers: the number it was last asked under, or any
            const std::uint32_t req = in.Byte() & 1 ? model.asked_of[program] : in.Word();
            const std::uint8_t status = in.Byte() % 8;
            if (op % 7 == 1) {
                Tree answer{req, status, {}};
                requests.Answer(program, answer);
            } else if (op % 7 == 2) {
                Text answer{req, status, {}};
                requests.Answer(program, answer);
            } else {
                Done answer{req, status};
                requests.Answer(program, answer);
            }
            break;
        }
        case 4: // a program goes
            model.programs.erase(program);
            requests.ForgetClient(program);
            break;
        case 5: // a tool goes: nothing more reaches it
            gone_tools.insert(tool);
            for (auto it = model.waiting.begin(); it != model.waiting.end();)
                it = it->first.first == tool ? model.waiting.erase(it) : std::next(it);
            requests.ForgetClient(tool);
            break;
        case 6: // a program's backlog fills or empties
            if (!model.full.erase(program))
                model.full.insert(program);
            break;
        }
    }
    // Every program goes: whatever a tool still waits for is answered.
    for (std::uint32_t s = 1; s <= kPrograms; ++s) {
        model.programs.erase(s);
        requests.ForgetClient(s);
    }
    if (!model.waiting.empty())
        std::abort();
    return 0;
}
