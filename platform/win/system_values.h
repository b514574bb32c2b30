// The system values that WinQuerySysValue answers.
#pragma once

#include <pm/win.h>

namespace pm::win {

// The double click: two presses of one button on one window, this close in time and place.
inline constexpr LONG kDoubleClickMs = 500;
inline constexpr LONG kDoubleClickCx = 4, kDoubleClickCy = 4;

// The desktop's screen, as its welcome gives it.
void SetScreenSize(LONG cx, LONG cy);

} // namespace pm::win
