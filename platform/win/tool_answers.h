// What this process answers to the tools' requests that the desktop forwards to it: each is done
// on the thread that owns the window, and answered from there under the desktop's number.
#pragma once

#include "messages.h"

namespace pm::win {

// Moves or sizes the window.
void AnswerSetPos(const protocol::DoSetPos& m);
// The window and its descendants, with their texts.
void AnswerQueryTree(const protocol::DoQueryTree& m);
// The whole text of the window, or of its descendant with the id.
void AnswerQueryText(const protocol::DoQueryText& m);
// Chooses a menu item by the texts on its way; takes the texts.
void AnswerChooseMenu(protocol::DoChooseMenu& m);
// The system menu's Close of a frame.
void AnswerClose(const protocol::DoClose& m);

} // namespace pm::win
