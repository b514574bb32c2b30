#include "tool_requests.h"

namespace pm::desktop {

using namespace protocol;

// The answer to a forwarded request that carries only its status.
ToTool ToolRequests::StatusAnswer(Forward kind, std::uint32_t req, std::uint8_t status)
{
    switch (kind) {
    case Forward::Tree:
        return Tree{req, status, {}};
    case Forward::Text:
        return Text{req, status, {}};
    default:
        return Done{req, status};
    }
}

// The window's owner answers for its windows; the desktop forwards and remembers who asked.
void ToolRequests::Ask(std::uint32_t tool_slot, std::uint32_t hwnd, std::uint32_t tool_req, Forward kind,
                       const std::function<ToProgram(std::uint32_t req)>& ask)
{
    const std::uint32_t app_slot = SlotOf(hwnd);
    if (!outbox_.IsProgram(app_slot)) {
        outbox_.Answer(tool_slot, StatusAnswer(kind, tool_req, kNotFound));
        return;
    }
    std::size_t& waiting = waiting_[tool_slot];
    if (waiting >= kMaxPendingPerTool) {
        outbox_.Answer(tool_slot, StatusAnswer(kind, tool_req, kRefused));
        return;
    }
    const std::uint32_t req = next_req_++;
    if (!outbox_.PostForTool(app_slot, ask(req))) {
        outbox_.Answer(tool_slot, StatusAnswer(kind, tool_req, kRefused));
        return;
    }
    pending_[req] = Pending{tool_slot, tool_req, app_slot, kind};
    ++waiting;
}

// An answer to a request that the desktop forwarded: it goes back to the tool that asked.
std::optional<ToolRequests::Pending> ToolRequests::TakePending(std::uint32_t slot, std::uint32_t req,
                                                               std::uint8_t status, Forward kind)
{
    auto it = pending_.find(req);
    if (it == pending_.end() || it->second.app_slot != slot || it->second.kind != kind || status > kTooLarge)
        return std::nullopt;
    const Pending p = it->second;
    pending_.erase(it);
    if (auto tool = waiting_.find(p.tool_slot); tool != waiting_.end())
        --tool->second;
    return p;
}

template <class Reply> bool ToolRequests::ForwardAnswer(std::uint32_t slot, Reply& m, Forward kind)
{
    auto p = TakePending(slot, m.req, m.status, kind);
    // A late answer to a tool that has gone is dropped; a number never asked breaks the protocol.
    if (!p)
        return m.req != 0 && m.req < next_req_ && !pending_.count(m.req) && m.status <= kTooLarge;
    m.req = p->tool_req;
    outbox_.Answer(p->tool_slot, m);
    return true;
}

bool ToolRequests::Answer(std::uint32_t slot, Tree& m) { return ForwardAnswer(slot, m, Forward::Tree); }
bool ToolRequests::Answer(std::uint32_t slot, Text& m) { return ForwardAnswer(slot, m, Forward::Text); }

bool ToolRequests::Answer(std::uint32_t slot, Done& m)
{
    const auto it = pending_.find(m.req);
    const bool menu = it != pending_.end() && it->second.kind == Forward::Menu;
    return ForwardAnswer(slot, m, menu ? Forward::Menu : Forward::SetPos);
}

void ToolRequests::ForgetClient(std::uint32_t slot)
{
    waiting_.erase(slot);
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->second.tool_slot == slot) {
            p = pending_.erase(p);
        } else if (p->second.app_slot == slot) {
            const Pending q = p->second;
            p = pending_.erase(p);
            if (auto tool = waiting_.find(q.tool_slot); tool != waiting_.end()) {
                --tool->second;
                outbox_.Answer(q.tool_slot, StatusAnswer(q.kind, q.tool_req, kNotFound));
            }
        } else {
            ++p;
        }
    }
}

} // namespace pm::desktop
