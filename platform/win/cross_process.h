// What a message posted to a window of another process may carry. Only values travel between
// processes: an address means nothing in another one, and a program must never be made to read
// or write through an address that it did not make.
#pragma once

#include <pm/base.h>

namespace pm::win {

// Whether msg may cross to another process: a message of a program's own (WM_USER and above)
// passes as values, as on the platform; a system message only when the platform defines its
// parameters as values (numbers, flags, handles). Those that carry addresses (the edit field's
// texts, the menu's items, WM_SETWINDOWPARAMS, WM_CREATE and the like) and any system message this
// system does not know are refused.
bool CrossesProcesses(USHORT msg);

} // namespace pm::win
