// WinMessageBox as the rest of the window manager and its tests see it: which buttons a style
// asks for, what each key answers, how the text is broken into lines and how big the box is.
//
// The box is a WC_FRAME (title bar with the caption, dialog border; a system menu with
// MB_MOVEABLE) owned by the top-level window of its owner, so that it stays above it. Its client,
// of class kMessageBoxClass, draws the icon and the text and holds one WC_BUTTON per answer, in
// the order of the button set, each with the answer's MBID_* as its id. While the box is up its
// owner's top-level window is disabled and the calling thread runs a WinGetMsg loop of its own,
// so it serves what other threads send to it; the owner is enabled again before the call returns.
//
// With MB_HELP a Help button (MBID_HELP) comes last: it, F1 and its mnemonic send WM_HELP to the
// owner (mp1 the box's window id, mp2 MPFROM2SHORT(CMDSRC_PUSHBUTTON or CMDSRC_OTHER, by the
// pointer)) and the box stays up: Help is never an answer. With MB_SYSTEMMODAL the desktop lets no
// other window of any program take input, activation or the focus while the box is up, and keeps
// the box above them all.
//
// Keys, on their way up from the button with the focus: Enter chooses the button with the focus;
// Esc the Cancel button, else the No button, else nothing; a button's mnemonic letter, with or
// without Alt, in either case, chooses it; Tab and Shift+Tab move the focus along the buttons,
// round the end, and the button with the focus is the default one. Space and a click act on a
// button as on any push button. Close (Alt+F4, the system menu) answers as Esc does.
//
// MBID_ERROR: the calling thread has no message queue, the style names no button set, the owner
// is neither null, HWND_DESKTOP nor a window of this program (one of another program is refused
// with a line on standard error), or the box cannot be made. A WM_QUIT that reaches
// the box's loop takes the box down, answers MBID_ERROR and is posted again for the caller's loop.
#pragma once

#include <pm/win.h>

#include <string>
#include <string_view>
#include <vector>

namespace pm::controls::message_box {

inline constexpr const char* kMessageBoxClass = "#msgbox";

struct Button {
    USHORT id;        // MBID_*
    const char* text; // with its "~" mnemonic marker
};

// The buttons of flStyle's button set (its low four bits), in order, and Help last with MB_HELP;
// empty for a set that is none.
std::vector<Button> ButtonsOf(USHORT flStyle);

// The index of the default button that flStyle asks for (MB_DEFBUTTON1..3); the first when it asks
// for one past the end of its set.
std::size_t DefaultIndex(USHORT flStyle, std::size_t count);

// What Esc answers: MBID_CANCEL when there is a Cancel button, else MBID_NO when there is a No
// button, else 0 (Esc does nothing).
USHORT EscapeAnswer(const std::vector<Button>& buttons);

// The answer of the button whose mnemonic is ch (either case), 0 for none.
USHORT MnemonicAnswer(const std::vector<Button>& buttons, char ch);

// The system pointer drawn for flStyle's icon (SPTR_ICON*), 0 for none.
SHORT IconOf(USHORT flStyle);

// The text in lines no wider than width pixels in the system font: CR, LF and CR LF break a line
// (one at the very end adds none);
// otherwise a line breaks at the blanks before the first word that does not fit, which are dropped,
// and a word wider than the width on its own breaks between its characters.
std::vector<std::string> WrapText(std::string_view text, LONG width);

// The geometry of a box, in pixels, in its client's coordinates (lower-left origin).
struct Layout {
    LONG cx = 0, cy = 0;            // the client
    RECTL icon{};                   // empty when there is none
    RECTL text{};                   // where the lines stand, one system-font line each from the top
    std::vector<RECTL> buttons;     // in the order of the set
    std::vector<std::string> lines;
};

// The box for this text, caption, icon and button set: as wide as its widest line, button row or
// caption needs, its text wrapped to at most kMaxTextWidth. It is no taller than max_cy when its
// buttons and one line fit: the lines below the last that fits are left out, so that what shows
// is the text's start. WinMessageBox gives the screen's height, less the frame's.
inline constexpr LONG kMaxTextWidth = 360;
inline constexpr LONG kMaxWindowExtent = 32767; // no window is taller
Layout LayOut(std::string_view text, std::string_view caption, bool icon, const std::vector<Button>& buttons,
              LONG max_cy = kMaxWindowExtent);

} // namespace pm::controls::message_box
