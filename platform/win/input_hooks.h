// The system input hook chain as this process sees it: announced by the desktop, each hook's
// module loaded by name on first need and dropped when the hook leaves the chain.
#pragma once

#include "messages.h"

#include <pm/win.h>

#include <string>
#include <vector>

namespace pm::win {

// Replaces the chain; hooks that stay keep their loaded module.
void UpdateHookChain(const std::vector<protocol::HookInfo>& hooks);

// Calls every hook with the message, first to last; true when one swallowed it.
bool CallInputHooks(HAB hab, QMSG& qmsg);

// A key of another program of the session (hwnd NULLHANDLE): each hook of the chain that this
// process set is called with it on the thread that set it, as that thread reads its messages. The
// key is not this process's to take: what a hook answers changes nothing.
void GiveSessionKey(const QMSG& qmsg);

// The chain as (module, entry) pairs, and whether each hook's module is loaded here; for tests.
struct HookState {
    std::string module, entry;
    bool loaded;
};
std::vector<HookState> HookChainState();

} // namespace pm::win
