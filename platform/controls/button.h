// The button (WC_BUTTON) as the rest of the window manager sees it.
//
// Styles: BS_PUSHBUTTON (BS_DEFAULT draws it as the default button), BS_CHECKBOX,
// BS_AUTOCHECKBOX, BS_3STATE and BS_AUTO3STATE. A button acts when the pointer's button 1 is
// pressed and released on it (it holds the pointer capture meanwhile; a release elsewhere does
// nothing), when Space is pressed and released while it has the focus, and on BM_CLICK. Acting:
//   auto check boxes first change their check state (0 -> 1 -> 0, or 0 -> 1 -> 2 -> 0 for
//   BS_AUTO3STATE); then check boxes send WM_CONTROL, mp1 MPFROM2SHORT(id, BN_CLICKED), mp2 the
//   button, to their owner, and push buttons post WM_COMMAND, mp1 the id, mp2
//   MPFROM2SHORT(CMDSRC_PUSHBUTTON, pointer), to their owner.
// Messages: BM_SETCHECK (mp1 the state; answers the previous one), BM_QUERYCHECK, BM_CLICK,
// BM_SETHILITE / BM_QUERYHILITE (the pressed look), BM_SETDEFAULT, WM_QUERYDLGCODE. Keys that it
// does not use go on to the default window procedure, and so up to its owner (Tab in a dialog).
// Presentation parameters PP_FOREGROUNDCOLOR and PP_BACKGROUNDCOLOR given at creation colour its
// text and background.
#pragma once

#include <pm/win.h>

namespace pm::controls {

// The window words of a button: the check state at 0, what it is doing at 4, its colours from
// presentation parameters at 8 and 12 (0x00RRGGBB; 0xFFFFFFFF for the system's).
inline constexpr SHORT kButtonCheckWord = 0;
inline constexpr SHORT kButtonStateWord = 4;
inline constexpr SHORT kButtonForegroundWord = 8;
inline constexpr SHORT kButtonBackgroundWord = 12;
inline constexpr USHORT kButtonWindowWords = 16;

} // namespace pm::controls
