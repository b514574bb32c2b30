// The client end of a desktop connection, shared by the window manager (a program) and by pmctl (a
// tool): connects, says hello, sends messages and receives what the desktop sends that kind of
// peer, one at a time.
#pragma once

#include "messages.h"
#include "unique_fd.h"

#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace pm::protocol {

template <class Inbound> struct Received {
    Inbound message;
    UniqueFd fd; // for the messages that carry one
};

template <PeerKind kKind> class ConnectionToDesktop {
public:
    // What the desktop sends this kind of peer.
    using Inbound = std::conditional_t<kKind == PeerKind::App, ToProgram, ToTool>;
    using Received = protocol::Received<Inbound>;

    // Connects to the socket at path; on failure the connection is not open and error says why.
    ConnectionToDesktop(const std::string& path, std::string& error);

    bool is_open() const { return static_cast<bool>(fd_); }
    // The socket is served by a process of another user: not to be replaced by a desktop of ours.
    bool foreign() const { return foreign_; }
    // Nothing listens at the path: no desktop runs there.
    bool absent() const { return absent_; }
    int fd() const { return fd_.get(); }

    // Sends one message now, with its descriptor when it carries one; one too large for a frame
    // goes whole in a memory file (Bulk). False when the connection failed or the message is
    // larger than kMaxBulk.
    bool Send(const ToDesktop& message, int fd = -1);
    // Collects messages into one packet until Flush or until the packet would overflow.
    bool Queue(const ToDesktop& message);
    bool Flush();

    // The next message, waiting at most timeout_ms (negative: no limit); nothing on timeout, on a
    // closed connection (closed() is then true) or on a malformed packet from the desktop, one that
    // holds a message that does not travel to this kind of peer among them (closed() is true too,
    // and error() says what was wrong). A Bulk arrives as the message it holds.
    // Receive(0) takes only what has arrived. One thread at a time.
    std::optional<Received> Receive(int timeout_ms);
    bool closed() const { return closed_; }
    const std::string& error() const { return error_; }
    // True once the desktop has closed its end; safe from any thread.
    bool PeerGone() const;
    // Ends the connection from another thread: a Receive in progress returns.
    void Shutdown();

private:
    UniqueFd fd_;
    std::vector<std::uint8_t> pending_;
    std::deque<Received> inbox_;
    std::vector<std::uint8_t> buffer_; // for receiving
    bool closed_ = false;
    bool foreign_ = false;
    bool absent_ = false;
    std::string error_;
};

using ProgramConnection = ConnectionToDesktop<PeerKind::App>;
using ToolConnection = ConnectionToDesktop<PeerKind::Tool>;

} // namespace pm::protocol
