// What the window manager's roles need of the desktop: to tell it something, and to ask it and wait
// for its answer. They reach it through the channel they were given, and know nothing of how it
// is carried: the process's link to the desktop gives itself as it is made; a test may give one of
// its own.
#pragma once

#include "messages.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace pm::win {

class DesktopChannel {
public:
    virtual ~DesktopChannel() = default;
    // Sends one message, whole however large (up to the protocol's largest), with its descriptor
    // when it carries one (else -1); false when not connected, when the connection failed or when
    // the message is larger than that.
    virtual bool Send(const protocol::ToDesktop& message, int fd) = 0;
    // Sends request(req) under a fresh request number and waits for the desktop's answer with that
    // number (Done or Text), or nothing when the desktop is gone or does not answer.
    virtual std::optional<protocol::ToProgram> Ask(
        const std::function<protocol::ToDesktop(std::uint32_t req)>& request) = 0;
};

// Gives the roles their channel (null: none, every message is refused); returns the one before.
DesktopChannel* UseDesktopChannel(DesktopChannel* channel);

// The roles' calls, through the channel they were given.
bool SendToDesktop(const protocol::ToDesktop& message, int fd = -1);
std::optional<protocol::ToProgram> AskDesktopFor(const std::function<protocol::ToDesktop(std::uint32_t req)>& request);
// The same for a request answered with Done: its status.
std::optional<std::uint8_t> AskDesktop(const std::function<protocol::ToDesktop(std::uint32_t req)>& request);

} // namespace pm::win
