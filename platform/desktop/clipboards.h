// The desktop's clipboard and primary selection: the platform's texts that every peer sets and
// reads. With a display they are the session's X selections as well: a text set here becomes the
// session's, and while another program of the session holds a selection, a query asks that program
// and is answered when it answers, while the desktop serves everyone else.
#pragma once

#include "outbox.h"
#include "x_selections.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace pm::desktop {

// Text between the platform and the session: the platform speaks code page 850 with CR LF line
// ends, the session UTF-8 with LF.
std::string SessionText(std::string_view platform);
struct PlatformText {
    std::string text;
    std::optional<std::size_t> cut_at; // where a zero byte ended the session's text
};
PlatformText PlatformTextOf(std::string_view utf8);

class Clipboards {
public:
    explicit Clipboards(Outbox& outbox) : outbox_(outbox) {}

    // The session's selections, from now on; null: the desktop's texts are its own alone.
    void SetSession(std::unique_ptr<XSelections> session) { session_ = std::move(session); }
    // The descriptor to wait on for the session, -1 when there is none.
    int SessionFd() const { return session_ ? session_->Fd() : -1; }
    // What the session sent, and the reads whose owners ran out of time; false once the session's
    // connection is lost, which leaves the desktop its own texts.
    // readable: the session's descriptor woke the wait.
    bool Dispatch(bool readable = true);
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;

    // A checked text (at most kMaxClipboard bytes, no zero byte) becomes the selection's.
    void Set(protocol::Selection which, std::string text);
    // Answers req of the peer in slot with the selection's text, now or once the session's owner
    // of it has answered.
    void Query(protocol::Selection which, std::uint32_t slot, std::uint32_t req);
    // The answers waiting for a peer that went are not sent.
    void ForgetClient(std::uint32_t slot);

private:
    void Answer(protocol::Selection which, std::uint32_t slot, std::uint32_t req, XSelections::ReadResult result);

    Outbox& outbox_;
    std::unique_ptr<XSelections> session_;
    std::string texts_[2]; // by protocol::Selection; at most kMaxClipboard bytes, no zero byte
    std::set<std::pair<std::uint32_t, std::uint32_t>> waiting_; // slot and req of the queries not yet answered
};

} // namespace pm::desktop
