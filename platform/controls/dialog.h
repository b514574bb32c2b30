// The dialog manager as the dialog loader sees it. A dialog is a window whose procedure WinLoadDlg
// replaced (by the program's dialog procedure or by WinDefDlgProc); WinDefDlgProc passes what it
// does not handle to the procedure the window had before, and moves the focus between the tab
// stops for Tab and Shift+Tab (see pm/win.h).
#pragma once

#include <pm/win.h>

#include <vector>

namespace pm::controls {

// Makes hwnd a dialog: `dialog_proc` becomes its procedure, and the one it had is what
// WinDefDlgProc falls back on. False when hwnd is no window.
bool AdoptDialog(HWND hwnd, PFNWP dialog_proc);

// The dialog's tab stops in template order: its descendants with WS_TABSTOP that are enabled and
// visible as far as the dialog (the dialog itself may still be hidden).
std::vector<HWND> TabStops(HWND dialog);

} // namespace pm::controls
