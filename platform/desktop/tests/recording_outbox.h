// An outbox for the desktop's roles tested without sockets: what they post is recorded by slot
// (0: to every program), answers among it, and the tests say which slots hold programs and which
// of those have no room for a tool's request.
#pragma once

#include "outbox.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace pm::desktop {

struct RecordingOutbox : Outbox {
    explicit RecordingOutbox(std::set<std::uint32_t> program_slots) : programs(std::move(program_slots)) {}

    std::vector<std::pair<std::uint32_t, protocol::ToProgram>> posted;
    std::set<std::uint32_t> programs;
    std::set<std::uint32_t> full;

    void Post(std::uint32_t slot, const protocol::ToProgram& m) override { posted.emplace_back(slot, m); }
    bool PostForTool(std::uint32_t slot, const protocol::ToProgram& m) override
    {
        if (full.count(slot))
            return false;
        Post(slot, m);
        return true;
    }
    void PostToEveryProgram(const protocol::ToProgram& m) override { posted.emplace_back(0, m); }
    void Answer(std::uint32_t slot, const protocol::ToTool& m) override
    {
        posted.emplace_back(slot, std::visit([](const auto& answer) -> protocol::ToProgram { return answer; }, m));
    }
    bool IsProgram(std::uint32_t slot) const override { return programs.count(slot) != 0; }
    // What was posted since the last call.
    std::vector<std::pair<std::uint32_t, protocol::ToProgram>> Take() { return std::exchange(posted, {}); }
};

} // namespace pm::desktop
