// The frame window (WC_FRAME) as the other controls and the loaders see it.
//
// A frame is made by WinCreateStdWindow, by WinLoadDlg, or by WinCreateWindow(WC_FRAME) with a
// FRAMECDATA as control data (null: no frame controls). At WM_CREATE it makes the frame controls
// that its creation flags ask for, as its children:
//   FID_SYSMENU   FCF_SYSMENU    the system menu, a WC_MENU (menu.h)
//   FID_TITLEBAR  FCF_TITLEBAR   WC_TITLEBAR, showing the frame's text
//   FID_MINMAX    FCF_MINBUTTON / FCF_MAXBUTTON   one control, class "#minmax", with either or both
//   FID_VERTSCROLL, FID_HORZSCROLL   FCF_VERTSCROLL, FCF_HORZSCROLL   WC_SCROLLBAR, owned by the frame
// Children added later with the ids FID_MENU (the action bar, WinLoadMenu) and FID_CLIENT take
// their places when the frame is next formatted: the creator calls FormatFrame after adding them,
// and the frame formats itself on every WM_SIZE. Layout: frame_layout.h.
//
// Messages a frame handles:
//   WM_SYSCOMMAND  SC_CLOSE posts WM_CLOSE to the client (to the frame itself when it has none);
//                  SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE change its shape; SC_MOVE and SC_SIZE
//                  move or size it by the keyboard (arrows, Enter ends, Esc goes back);
//                  SC_SYSMENU opens the system menu, SC_APPMENU enters the action bar. A command that does not apply to the frame
//                  (SC_MAXIMIZE without a maximise button, SC_SIZE without a sizing border,
//                  SC_RESTORE of a normal frame) does nothing.
//   WM_TRANSLATEACCEL  Alt+F4 becomes SC_CLOSE. Alt+Space, F10 and Alt go to the menus as keys that
//                  no window used (WinDefWindowProc's WM_CHAR).
//   WM_COMMAND     from its controls (the action bar, the system menu) goes on to the client, and
//                  so do WM_VSCROLL and WM_HSCROLL from its scroll bars.
//   WM_SETICON / WM_QUERYICON  the icon shown when minimised.
//   WM_ACTIVATE    shows the title bar as active or inactive (TBM_SETHILITE).
// When its client paints, the frame's client hears WM_ERASEBACKGROUND (mp1 the presentation space,
// mp2 the area to paint, in client coordinates) from WinBeginPaint, and that area is filled with
// the window colour when the client answers TRUE.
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
// the press that is being handled, at press in from's coordinates (the frame or one of its frame
// controls), until the button is released. A maximised frame stays.
void TrackFrameByPointer(HWND frame, unsigned edges, HWND from, POINTL press);

// Neither minimised nor maximised.
bool FrameIsNormal(HWND frame);

// The class name of the minimise and maximise control.
inline constexpr const char* kMinMaxClass = "#minmax";

// The minimise and maximise control's style: which of the two buttons it has.
inline constexpr ULONG kMinMaxHasMin = 0x0001;
inline constexpr ULONG kMinMaxHasMax = 0x0002;

} // namespace pm::controls
