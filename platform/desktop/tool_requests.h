// Tool requests that a program answers: the tree, the text, a move or size, a menu choice and a
// close of a window. The desktop forwards each to the window's program under a number of its own,
// and sends the answer back to the tool that asked under the tool's number.
#pragma once

#include "messages.h"
#include "outbox.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace pm::desktop {

// A tool waits for at most this many answers from programs at a time; more are refused at once.
inline constexpr std::size_t kMaxPendingPerTool = 64;

class ToolRequests {
public:
    enum class Forward { Tree, Text, SetPos, Menu };

    explicit ToolRequests(Outbox& outbox) : outbox_(outbox) {}

    // Forwards the request of the tool at tool_slot to the program that owns hwnd, within the tool's
    // limit of waiting answers; ask makes the request under the desktop's own number.
    void Ask(std::uint32_t tool_slot, std::uint32_t hwnd, std::uint32_t tool_req, Forward kind,
             const std::function<protocol::ToProgram(std::uint32_t req)>& ask);
    // The program at slot answered: false when it broke the protocol (a number never asked, or of
    // another kind). The answer goes back with the tool's number.
    bool Answer(std::uint32_t slot, protocol::Tree& m);
    bool Answer(std::uint32_t slot, protocol::Text& m);
    bool Answer(std::uint32_t slot, protocol::Done& m);
    // The client at slot went: its requests are forgotten, and the tools that wait for its answers
    // hear kNotFound.
    void ForgetClient(std::uint32_t slot);

private:
    struct Pending {
        std::uint32_t tool_slot, tool_req, app_slot;
        Forward kind;
    };

    static protocol::ToTool StatusAnswer(Forward kind, std::uint32_t req, std::uint8_t status);
    std::optional<Pending> TakePending(std::uint32_t slot, std::uint32_t req, std::uint8_t status, Forward kind);
    template <class Reply> bool ForwardAnswer(std::uint32_t slot, Reply& m, Forward kind);

    Outbox& outbox_;
    std::map<std::uint32_t, Pending> pending_; // by the desktop's number
    std::map<std::uint32_t, std::size_t> waiting_; // by tool slot: its requests that wait for an answer
    std::uint32_t next_req_ = 1;
};

} // namespace pm::desktop
