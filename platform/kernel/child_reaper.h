// Reaps the children that the platform starts without waiting for them, so that none lingers as a
// zombie, while every other child of the process is left to whoever started it.
#pragma once

#include <sys/types.h>

namespace pm {

// Hands over a child that posix_spawn has just started; it is reaped when it ends. Thread-safe.
void ReapWhenEnded(pid_t pid);

} // namespace pm
