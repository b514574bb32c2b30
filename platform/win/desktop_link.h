// This process's connection to the desktop: started with the first anchor block, read by one
// thread of its own that turns the desktop's events into messages on the owning threads' queues.
#pragma once

#include "messages.h"
#include "wake_signal.h"

#include <functional>
#include <memory>
#include <optional>

namespace pm::win {

// Connects (starting a desktop when none runs); false when no desktop can be reached.
bool ConnectDesktop();
// Ends the connection and its reader thread.
void DisconnectDesktop();
// WakeSignal::Wait for a thread with windows that waits for its messages: meanwhile it reads the
// desktop's connection itself (what arrives for its own windows then needs no second wake-up).
bool WaitForMessages(const std::shared_ptr<WakeSignal>& signal, std::uint32_t seen, WakeSignal::Deadline deadline);
// Sends one message, whole however large (up to the protocol's largest); false when not
// connected, when the connection failed or when the message is larger than that.
bool SendToDesktop(const protocol::ToDesktop& message, int fd = -1);
// True once the program was told to end, by the desktop's shutdown or because its connection
// broke: a queue made after that is told too.
bool ProgramEnding();
// True once the desktop ended or dropped this process while it was connected: the process then ends
// with kDesktopLostStatus where it would have ended with 0.
bool DesktopLost();
inline constexpr int kDesktopLostStatus = 69;
// Sends request(req) under a fresh request number and waits for the desktop's answer with that
// number (Done or Text), or nothing when the desktop is gone or does not answer.
std::optional<protocol::ToProgram> AskDesktopFor(const std::function<protocol::ToDesktop(std::uint32_t req)>& request);
// The same for a request answered with Done: its status.
std::optional<std::uint8_t> AskDesktop(const std::function<protocol::ToDesktop(std::uint32_t req)>& request);

} // namespace pm::win
