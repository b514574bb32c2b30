// What the desktop tells this process: one handler per message that comes to a program, each a
// message on the queue of the thread that owns the window, or a call to the role that keeps what
// changed (focus, activation, pointer, hooks), or a tool's request answered from the window's own
// thread. Run by whichever thread reads the connection, one message at a time, in the order sent.
#pragma once

#include "messages.h"

#include <cstdint>
#include <string>
#include <variant>

namespace pm::win {

class DesktopEvents {
public:
    // What the events hand back to the connection they came on.
    class Connection {
    public:
        virtual ~Connection() = default;
        // The desktop answered this process's request req, with Done or Text.
        virtual void Answered(std::uint32_t req, protocol::ToProgram answer) = 0;
        // The desktop says why it drops this process, before it closes the connection.
        virtual void DroppedBecause(std::string reason) = 0;
        // The desktop shuts down: every message queue of the process leaves its loop.
        virtual void Ending() = 0;
    };

    explicit DesktopEvents(Connection& connection) : connection_(connection) {}

    // The connection's first message: this process's slot and the screen.
    void Welcomed(const protocol::Welcome& m);
    // The connection ended.
    void DesktopGone();
    // Any later message. Each kind that comes to a program has its handler below: a kind without
    // one does not compile.
    void Handle(protocol::ToProgram& message)
    {
        std::visit([this](auto& m) { On(m); }, message);
    }

private:
    // Taken by the connection, which hands on what it holds.
    void On(protocol::Bulk&) {}
    // Only the first, taken as the connection is made, counts.
    void On(protocol::Welcome&) {}
    void On(protocol::Refused& m);
    void On(protocol::Shutdown& m);
    void On(protocol::HookChain& m);
    void On(protocol::Input& m);
    void On(protocol::FocusChange& m);
    void On(protocol::CaptureLost& m);
    void On(protocol::ActiveChange& m);
    void On(protocol::PlaceTop& m);
    void On(protocol::SwitchedTo& m);
    void On(protocol::SystemCommand& m);
    void On(protocol::Posted& m);
    void On(protocol::ScreenSize& m);
    void On(protocol::SessionKey& m);
    // A tool's requests, forwarded by the desktop.
    void On(protocol::DoSetPos& m);
    void On(protocol::DoQueryTree& m);
    void On(protocol::DoQueryText& m);
    void On(protocol::DoChooseMenu& m);
    void On(protocol::DoClose& m);
    // Answers to this process's own requests.
    void On(protocol::Done& m);
    void On(protocol::Text& m);
    // Answers to what a tool asks, which this library never does.
    void On(protocol::WindowList&) {}
    void On(protocol::Tree&) {}
    void On(protocol::Image&) {}
    void On(protocol::Hooks&) {}

    Connection& connection_;
};

} // namespace pm::win
