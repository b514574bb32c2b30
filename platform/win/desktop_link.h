// This process's connection to the desktop, the transport alone: connecting (starting a desktop
// when none runs), the reader thread and the threads that watch the connection while they wait,
// sending and asking. Started with the first anchor block; it gives itself to the roles as their
// DesktopChannel, and hands every message that arrives to DesktopEvents.
#pragma once

#include "wake_signal.h"

#include <cstdint>
#include <memory>

namespace pm::win {

// Connects (starting a desktop when none runs); false when no desktop can be reached.
bool ConnectDesktop();
// Ends the connection and its reader thread.
void DisconnectDesktop();
// WakeSignal::Wait for a thread with windows that waits for its messages: meanwhile it reads the
// desktop's connection itself (what arrives for its own windows then needs no second wake-up).
bool WaitForMessages(const std::shared_ptr<WakeSignal>& signal, std::uint32_t seen, WakeSignal::Deadline deadline);
// True once the program was told to end, by the desktop's shutdown or because its connection
// broke: a queue made after that is told too.
bool ProgramEnding();
// True once the desktop ended or dropped this process while it was connected: the process then ends
// with kDesktopLostStatus where it would have ended with 0.
bool DesktopLost();
inline constexpr int kDesktopLostStatus = 69;

} // namespace pm::win
