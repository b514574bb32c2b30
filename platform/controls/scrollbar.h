// WC_SCROLLBAR: a vertical (SBS_VERT) or horizontal (SBS_HORZ) bar with two arrows, a trough and a
// thumb. It keeps a position inside a range of SHORTs; the user's arrows, page clicks and thumb
// drags reach its owner as WM_VSCROLL / WM_HSCROLL (mp1: the bar's id, mp2: position and SB_*
// command), and the owner moves the bar with SBM_SETPOS or SBM_SETSCROLLBAR. A held arrow or page
// click repeats with the timer TID_SCROLL, first after SV_FIRSTSCROLLRATE, then every SV_SCROLLRATE
// milliseconds; a dragged thumb holds the pointer capture and sends SB_SLIDERTRACK while it moves,
// SB_SLIDERPOSITION when it is let go; every gesture ends with SB_ENDSCROLL.
//
// Messages: SBM_SETSCROLLBAR (mp1: position, mp2: first and last) and SBM_SETPOS (mp1: position)
// clamp the position into the range; SBM_QUERYPOS answers it, SBM_QUERYRANGE answers first and
// last; SBM_SETTHUMBSIZE (mp1: visible and total) makes the thumb that share of the trough. A range
// of one position (first == last) disables the bar: it is drawn without a thumb and ignores clicks.
#pragma once

#include <pm/win.h>

namespace pm::controls {

// The thickness of a bar as the edit control and the frame place it: the width of a vertical bar,
// the height of a horizontal one.
inline constexpr LONG kScrollBarThickness = 16;
inline LONG ScrollBarThickness() { return kScrollBarThickness; }

} // namespace pm::controls
