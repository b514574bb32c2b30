// The keyboard as the platform sees it: key names, virtual keys, scan codes and characters. Shared
// by the presenter (real keys) and pmctl (injected keys), so both produce the same WM_CHAR.
#pragma once

#include <cstdint>
#include <string>

namespace pm::protocol {

// The fields of one WM_CHAR key-down: flags (KC_*), scan code, character code, virtual key.
struct KeyEvent {
    std::uint16_t fs = 0;
    std::uint8_t scan = 0;
    std::uint16_t ch = 0;
    std::uint16_t vk = 0;
};

// A key name as pmctl takes it: F1..F12, a-z, 0-9, Enter, Esc, Tab, Space, Up, Down, Left, Right,
// Home, End, Backspace, Delete, Alt (the key alone), with any of the prefixes shift+ ctrl+ alt+
// (case-insensitive).
bool KeyFromName(const std::string& name, KeyEvent& key);

// The key that types one character of the code page (printable ASCII, '\n', '\r', '\t', and the
// upper half as CharacterKey gives it); false for other control characters.
bool KeyFromChar(char c, KeyEvent& key);

// A character that comes without a key of its own, as the keyboard layout, a dead key or compose
// give it: KC_CHAR and the character alone.
KeyEvent CharacterKey(std::uint8_t ch);

// The key-up or auto-repeat form of a key-down.
KeyEvent KeyUp(KeyEvent key);
KeyEvent KeyRepeat(KeyEvent key);

// A key by its USB HID usage (as the host's keyboard layer reports it) and the modifier state.
bool KeyFromUsage(int usage, bool shift, bool ctrl, bool alt, KeyEvent& key);

} // namespace pm::protocol
