// What the session's X keymap says of a key, where SDL's key events say too little: whether a
// modifier key is Alt, AltGr or neither (Compose, a layout switch), and the Latin character that a
// Ctrl or Alt shortcut takes on a layout without Latin letters, as X toolkits choose it.
#pragma once

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <array>
#include <bitset>
#include <optional>

namespace pm::desktop {

class XKeymap {
public:
    // display: the X connection SDL reads; the keymap is read now and again at Reload.
    explicit XKeymap(Display* display);
    ~XKeymap();
    XKeymap(const XKeymap&) = delete;
    XKeymap& operator=(const XKeymap&) = delete;

    // After the keymap changed (setxkbmap, another layout list); asks the server for the layout in
    // use.
    void Reload();
    // The state of an X key event: the layout in use since, without asking the server on a key.
    void FollowState(unsigned state);

    // What a key of the modifier row (by USB usage: 224-231) is in the layout now, with the other
    // modifiers held as given: one of the platform's Alt, AltGr (the third level's shift and
    // Mode_switch), or none of them (Compose, a layout switch, a plain modifier).
    enum class Role { kOther, kAlt, kAltGr };
    Role RoleOf(int usage, bool shift, bool ctrl, bool alt) const;

    // Whether the layout in use gives Latin letters; true when nothing is known of it.
    bool ActiveGroupIsLatin() const;
    // The key's character (by USB usage) in the keymap's first layout with Latin letters, at the
    // level Shift gives; none when no layout has them or the key has no ASCII character there.
    std::optional<char> LatinCharacter(int usage, bool shift) const;

private:
    unsigned KeycodeOf(int usage) const; // 0: not known
    unsigned long KeysymAt(unsigned keycode, int group, int level) const;

    Display* display_;
    XkbDescPtr desc_ = nullptr;
    std::array<unsigned, 256> keycodes_{}; // X keycode by USB usage
    std::bitset<XkbNumKbdGroups> latin_groups_; // the groups with the letters a-z
    int latin_group_ = -1;                       // the first of them, -1: none
    int group_ = 0;                              // the layout in use
};

} // namespace pm::desktop
