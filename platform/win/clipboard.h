// The clipboard as this process's controls use it: the desktop's one text, shared by every program
// on the desktop and kept by the desktop after the program that set it has ended.
#pragma once

#include <optional>
#include <string>

namespace pm::win {

// Makes text the clipboard's, once the desktop holds it; false, the clipboard unchanged, for a
// text over the clipboard's bound (protocol::kMaxClipboard) or with a zero byte, and when the
// desktop cannot be reached.
bool SetClipboardText(const std::string& text);

// The clipboard's text; nothing when the desktop cannot be asked.
std::optional<std::string> ClipboardText();

} // namespace pm::win
