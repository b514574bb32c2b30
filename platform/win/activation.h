// The active top-level window as this process knows it: the desktop decides, and tells the windows
// that gain and lose the activation.
#pragma once

#include <pm/win.h>

namespace pm::win {

void ActiveChangedByDesktop(HWND top, bool active);

} // namespace pm::win
