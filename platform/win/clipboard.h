// The clipboard as this process's controls use it: the desktop's one text, shared by every program
// on the desktop and kept by the desktop after the program that set it has ended; and beside it
// the primary selection, what was selected last in an edit field, which a middle click pastes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pm::win {

// Makes text the clipboard's, once the desktop holds it; false, the clipboard unchanged, for a
// text over the clipboard's bound (MaxClipboardText) or with a zero byte, and when the
// desktop cannot be reached.
bool SetClipboardText(const std::string& text);

// The clipboard's text; nothing when the desktop cannot be asked, or when the program of the
// session that holds it did not give it.
std::optional<std::string> ClipboardText();

// Makes text the primary selection without waiting for the desktop: a selection changes as its
// user drags. A text that the clipboard could not hold leaves the primary selection as it was.
void SetPrimaryText(const std::string& text);

// The primary selection's text, as ClipboardText gives the clipboard's.
std::optional<std::string> PrimaryText();

// The most bytes a text of the clipboard holds.
std::size_t MaxClipboardText();

} // namespace pm::win
