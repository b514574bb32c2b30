// The frame window (WC_FRAME) as the other controls and the loaders see it.
//
// A frame is made by WinCreateStdWindow, by WinLoadDlg, or by WinCreateWindow(WC_FRAME) with a
// FRAMECDATA as control data (null: no frame controls). At WM_CREATE it makes the frame controls
// that its creation flags ask for, as its children:
//   FID_SYSMENU   FCF_SYSMENU    the system-menu button, class "#sysmenu"
//   FID_TITLEBAR  FCF_TITLEBAR   WC_TITLEBAR, showing the frame's text
//   FID_MINMAX    FCF_MINBUTTON / FCF_MAXBUTTON   one control, class "#minmax", with either or both
// Children added later with the ids FID_MENU (the action bar) and FID_CLIENT take their places
// when the frame is next formatted: the creator calls FormatFrame after adding them, and the frame
// formats itself on every WM_SIZE. Layout: frame_layout.h.
//
// Messages a frame handles:
//   WM_SYSCOMMAND  SC_CLOSE posts WM_CLOSE to the client (to the frame itself when it has none);
//                  SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE change its shape; SC_MOVE and SC_SIZE
//                  move or size it by the keyboard (arrows, Enter ends, Esc goes back);
//                  SC_SYSMENU opens the system menu. A command that does not apply to the frame
//                  (SC_MAXIMIZE without a maximise button, SC_SIZE without a sizing border,
//                  SC_RESTORE of a normal frame) does nothing.
//   WM_TRANSLATEACCEL  Alt+F4 becomes SC_CLOSE, Alt+Space SC_SYSMENU.
//   WM_COMMAND     from its controls (the action bar, the system menu) goes on to the client.
//   WM_SETICON / WM_QUERYICON  the icon shown when minimised.
//   WM_ACTIVATE    shows the title bar as active or inactive (TBM_SETHILITE).
// When it paints, the frame sends WM_ERASEBACKGROUND (mp1 the frame's presentation space, mp2 the
// client's rectangle in client coordinates) to the client, and fills the client's area with the
// window colour when the client answers TRUE.
#pragma once

#include <pm/win.h>

namespace pm::controls {

// Places the frame's controls and client for its present size.
void FormatFrame(HWND frame);

// The creation flags in a frame's control data; 0 when there is none or it is too short.
ULONG CreateFlagsOf(const FRAMECDATA* data);

// The frame styles (FS_*) that stand for these creation flags; WinCreateWindow adds them to a
// frame's style, so that its style says what it is (FS_TASKLIST: listed in the task list).
ULONG FrameStyleOf(ULONG create_flags);

// Moves (edges 0) or sizes (frame_layout.h's kEdge* bits) a top-level frame by the pointer, from
// the press that is being handled until the button is released. A maximised frame stays.
void TrackFrameByPointer(HWND frame, unsigned edges);

// Neither minimised nor maximised.
bool FrameIsNormal(HWND frame);

// What opens the system menu's pull-down below the system-menu button; set by the menu control.
// Until one is set, the button and Alt+Space open nothing (the system commands still work).
using SystemMenuOpener = void (*)(HWND frame, HWND button);
void SetSystemMenuOpener(SystemMenuOpener opener);

// The class names of the frame's own buttons.
inline constexpr const char* kSysMenuClass = "#sysmenu";
inline constexpr const char* kMinMaxClass = "#minmax";

// The minimise and maximise control's style: which of the two buttons it has.
inline constexpr ULONG kMinMaxHasMin = 0x0001;
inline constexpr ULONG kMinMaxHasMax = 0x0002;

} // namespace pm::controls
