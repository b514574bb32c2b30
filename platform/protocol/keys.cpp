#include "keys.h"

#include <pm/win.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pm::protocol {
namespace {

// A row of kKeys. A key that shift does not change, such as space, has the same character twice. A
// vk of 0 also lets KeyFromChar find the row by its characters.
struct KeyInfo {
    const char* name;
    int usage;          // USB HID usage
    std::uint8_t scan;  // PC scan code
    std::uint16_t vk;   // 0: a character key
    char ch, shifted;   // 0: no character
};

// Letters and digits are added by KeyFromName's own rules; this is everything else.
constexpr KeyInfo kKeys[] = {
    {"f1", 58, 0x3B, VK_F1, 0, 0},         {"f2", 59, 0x3C, VK_F2, 0, 0},
    {"f3", 60, 0x3D, VK_F3, 0, 0},         {"f4", 61, 0x3E, VK_F4, 0, 0},
    {"f5", 62, 0x3F, VK_F5, 0, 0},         {"f6", 63, 0x40, VK_F6, 0, 0},
    {"f7", 64, 0x41, VK_F7, 0, 0},         {"f8", 65, 0x42, VK_F8, 0, 0},
    {"f9", 66, 0x43, VK_F9, 0, 0},         {"f10", 67, 0x44, VK_F10, 0, 0},
    {"f11", 68, 0x57, VK_F11, 0, 0},       {"f12", 69, 0x58, VK_F12, 0, 0},
    {"enter", 40, 0x1C, VK_NEWLINE, '\r', '\r'},
    {"esc", 41, 0x01, VK_ESC, 0x1B, 0x1B}, {"backspace", 42, 0x0E, VK_BACKSPACE, 0x08, 0x08},
    {"tab", 43, 0x0F, VK_TAB, '\t', '\t'}, {"space", 44, 0x39, VK_SPACE, ' ', ' '},
    {"right", 79, 0x4D, VK_RIGHT, 0, 0},   {"left", 80, 0x4B, VK_LEFT, 0, 0},
    {"down", 81, 0x50, VK_DOWN, 0, 0},     {"up", 82, 0x48, VK_UP, 0, 0},
    {"home", 74, 0x47, VK_HOME, 0, 0},     {"end", 77, 0x4F, VK_END, 0, 0},
    {"delete", 76, 0x53, VK_DELETE, 0, 0}, {"insert", 73, 0x52, VK_INSERT, 0, 0},
    {"pageup", 75, 0x49, VK_PAGEUP, 0, 0}, {"pagedown", 78, 0x51, VK_PAGEDOWN, 0, 0},
    // Alt alone, pressed and released, enters a frame's action bar. The right Alt is AltGr, which
    // never does; the desktop makes it Alt where the session's layout has it so.
    {"alt", 226, 0x38, VK_ALT, 0, 0},      {"altgr", 230, 0x38, VK_ALTGRAF, 0, 0},
    {"-", 45, 0x0C, 0, '-', '_'},          {"=", 46, 0x0D, 0, '=', '+'},
    {"[", 47, 0x1A, 0, '[', '{'},          {"]", 48, 0x1B, 0, ']', '}'},
    {"\\", 49, 0x2B, 0, '\\', '|'},        {";", 51, 0x27, 0, ';', ':'},
    {"'", 52, 0x28, 0, '\'', '"'},         {"`", 53, 0x29, 0, '`', '~'},
    {",", 54, 0x33, 0, ',', '<'},          {".", 55, 0x34, 0, '.', '>'},
    {"/", 56, 0x35, 0, '/', '?'},
};

// PC scan codes of the letters a-z and the digits 1-9, 0.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit's value, although 0 comes after 9 on the keyboard: '0' gives 0x0B and '1'
// gives 0x02.
constexpr std::uint8_t kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}; // 0-9
// The characters of a US keyboard, indexed like kDigitScan. KeyFromChar searches it the other way
// round, from character to digit.
constexpr char kShiftedDigit[10] = {')', '!', '@', '#', '$', '%', '^', '&', '*', '('};

// A vk or ch of 0 means that there is none, and its flag stays off. Shift+1 gives scan 0x02, '!'
// and KC_SCANCODE, KC_CHAR and KC_SHIFT. Ctrl and Alt add only their flags: Ctrl+C keeps the
// character 'c'.
KeyEvent Make(std::uint8_t scan, std::uint16_t vk, char ch, bool shift, bool ctrl, bool alt)
{
    KeyEvent k;
    k.scan = scan;
    k.vk = vk;
    k.ch = static_cast<unsigned char>(ch);
    k.fs = KC_SCANCODE | (vk ? KC_VIRTUALKEY : 0) | (ch ? KC_CHAR : 0) | (shift ? KC_SHIFT : 0) |
           (ctrl ? KC_CTRL : 0) | (alt ? KC_ALT : 0);
    return k;
}

// The name must be in lower case already, since a letter's distance from 'a' is the table index:
// "c" gives 2 and scan 0x2E, whereas "C" would give -30. Shift chooses the character but not the
// scan code.
bool Base(const std::string& name, bool shift, bool ctrl, bool alt, KeyEvent& key)
{
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
        const int i = name[0] - 'a';
        key = Make(kLetterScan[i], 0, static_cast<char>(shift ? 'A' + i : 'a' + i), shift, ctrl, alt);
        return true;
    }
    if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
        const int i = name[0] - '0';
        key = Make(kDigitScan[i], 0, shift ? kShiftedDigit[i] : name[0], shift, ctrl, alt);
        return true;
    }
    for (const KeyInfo& info : kKeys)
        if (name == info.name) {
            key = Make(info.scan, info.vk, shift ? info.shifted : info.ch, shift, ctrl, alt);
            return true;
        }
    return false;
}

} // namespace

bool KeyFromName(const std::string& full, KeyEvent& key)
{
    std::string name = full;
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    bool shift = false, ctrl = false, alt = false;
    for (;;) {
        // Prefixes come off in any order and may repeat: "Ctrl+Shift+F4" loses "ctrl+", then
        // "shift+", and leaves "f4". The size tests keep a bare "shift+" from turning into an
        // empty name. "alt" without a plus is no prefix and reaches the table as a key.
        if (name.rfind("shift+", 0) == 0 && name.size() > 6) {
            shift = true;
            name.erase(0, 6);
        } else if (name.rfind("ctrl+", 0) == 0 && name.size() > 5) {
            ctrl = true;
            name.erase(0, 5);
        } else if (name.rfind("alt+", 0) == 0 && name.size() > 4) {
            alt = true;
            name.erase(0, 4);
        } else {
            break;
        }
    }
    return Base(name, shift, ctrl, alt, key);
}

KeyEvent CharacterKey(std::uint8_t ch)
{
    KeyEvent key;
    key.fs = KC_CHAR;
    key.ch = ch;
    return key;
}

bool KeyFromChar(char c, KeyEvent& key)
{
    if (static_cast<unsigned char>(c) >= 0x80) {
        key = CharacterKey(static_cast<std::uint8_t>(c));
        return true;
    }
    if (c == '\n' || c == '\r')
        return Base("enter", false, false, false, key);
    if (c == '\t')
        return Base("tab", false, false, false, key);
    if (c == ' ')
        return Base("space", false, false, false, key);
    if (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))
        return Base(std::string(1, c), false, false, false, key);
    if (std::isupper(static_cast<unsigned char>(c)))
        return Base(std::string(1, static_cast<char>(std::tolower(c))), true, false, false, key);
    for (int i = 0; i < 10; ++i)
        if (c == kShiftedDigit[i])
            return Base(std::string(1, static_cast<char>('0' + i)), true, false, false, key);
    for (const KeyInfo& info : kKeys)
        if (info.vk == 0 && (info.ch == c || info.shifted == c))
            return Base(info.name, info.shifted == c, false, false, key);
    return false;
}

// Works on a copy, so the caller's key-down event stays usable.
KeyEvent KeyUp(KeyEvent key)
{
    key.fs |= KC_KEYUP;
    return key;
}

// A repeat is another key-down that says the key was down before; KC_KEYUP is not touched.
KeyEvent KeyRepeat(KeyEvent key)
{
    key.fs |= KC_PREVDOWN;
    return key;
}

bool KeyFromUsage(int usage, bool shift, bool ctrl, bool alt, KeyEvent& key)
{
    // Usages 4 to 29 are the letters in alphabetical order: 6 gives 'c'.
    if (usage >= 4 && usage <= 29)
        return Base(std::string(1, static_cast<char>('a' + usage - 4)), shift, ctrl, alt, key);
    // The digits run from 1 to 9 with 0 last: 33 gives '4' and 39 gives '0'.
    if (usage >= 30 && usage <= 39)
        return Base(std::string(1, static_cast<char>(usage == 39 ? '0' : '1' + usage - 30)), shift, ctrl, alt, key);
    for (const KeyInfo& info : kKeys)
        if (info.usage == usage)
            return Base(info.name, shift, ctrl, alt, key);
    return false;
}

} // namespace pm::protocol
