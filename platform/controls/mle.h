// WC_MLE, the multi-line edit control: the window procedure over MleText (mle_text.h), which says
// what the control stores. What the rest of the library needs of it is here.
//
// Messages (offsets count stored characters from the start; results are the message's MRESULT):
//   MLM_INSERT(PSZ)                 inserts at the cursor, replacing the selection; the count of
//                                   characters inserted, 0 when nothing was (empty text, the limit)
//   MLM_DELETE(start, count)        the count deleted
//   MLM_SETTEXTLIMIT(limit)         TRUE; FALSE (limit unchanged) below the length or above 2^31-1
//   MLM_QUERYTEXTLIMIT              the limit; when none was set, an eighth of the memory the
//                                   program may use, at least 16 MiB (mle_text_limit.h)
//   MLM_QUERYTEXTLENGTH             the length
//   MLM_SETSEL(anchor, cursor)      TRUE; the cursor is where insertions go
//   MLM_QUERYSEL(MLFQS_*)           MINSEL, MAXSEL, ANCHORSEL, CURSORSEL: the offset;
//                                   MINMAXSEL: both in the low and high 16 bits (texts below 64 KiB)
//   MLM_QUERYSELTEXT(buffer, size)  copies the selection, zero-terminated, into size bytes at most;
//                                   the count of characters copied
//   MLM_SETREADONLY(BOOL)           the former state; MLM_QUERYREADONLY the state
//   MLM_QUERYCHANGED, MLM_SETCHANGED(BOOL)   whether the text changed since it was last cleared
//   MLM_QUERYLINECOUNT, MLM_CHARFROMLINE(line), MLM_LINEFROMCHAR(offset)   (-1: the cursor's)
//   MLM_QUERYUNDO, MLM_UNDO, MLM_RESETUNDO   one level; undoing again redoes
//   MLM_FORMAT(MLFIE_*)             the line ends of export: MLFIE_CFTEXT and MLFIE_WINFMT give
//                                   CR LF, MLFIE_NOTRANS the stored CR
//   MLM_SETIMPORTEXPORT(buffer, size), MLM_EXPORT(PIPT, PULONG)   exports from *pipt into the
//                                   buffer, at most *pcb bytes (and the buffer's size); advances
//                                   *pipt by the characters taken and lowers *pcb by the bytes
//                                   written; the bytes written. A CR LF is never split.
//   MLM_QUERYFIRSTCHAR, MLM_SETFIRSTCHAR(offset)   the first character shown; scrolls its line to the top
//   MLM_CUT, MLM_COPY, MLM_PASTE, MLM_CLEAR   the selection through the desktop's clipboard
//                                   (clipboard.h), shared with every program: the count of
//                                   characters cut, copied, pasted or cleared; a selection larger
//                                   than the clipboard holds (64 MiB less 4 KiB) is neither copied
//                                   nor cut, and the clipboard keeps what it had
// The owner hears WM_CONTROL with MLN_CHANGE when the changed state turns on, MLN_TEXTOVERFLOW
// when an insertion is refused for the limit, and MLN_SETFOCUS / MLN_KILLFOCUS.
//
// MLS_READONLY refuses the user's edits (typing, Backspace, Delete, cut, paste, undo by key) but
// not the program's messages, so that a program can still fill a read-only view.
#pragma once

#include <pm/win.h>

#include <optional>
#include <string>

namespace pm::controls {

// The whole text of hwnd when it is an edit control, with its stored CR line ends; nothing for
// another window. Runs on the window's thread.
std::optional<std::string> MleWholeText(HWND hwnd);

} // namespace pm::controls
