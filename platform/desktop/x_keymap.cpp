#include "x_keymap.h"

#include <X11/keysym.h>

#include <cstring>
#include <utility>

namespace pm::desktop {
namespace {

// The keyboard's keys by USB usage (SDL's scan codes) and their names in X keymaps, which name
// a key by its place on the keyboard whatever its layout.
constexpr std::pair<int, const char*> kKeyNames[] = {
    {4, "AC01"},   {5, "AB05"},   {6, "AB03"},   {7, "AC03"},   {8, "AD03"},   {9, "AC04"},   {10, "AC05"},
    {11, "AC06"},  {12, "AD08"},  {13, "AC07"},  {14, "AC08"},  {15, "AC09"},  {16, "AB07"},  {17, "AB06"},
    {18, "AD09"},  {19, "AD10"},  {20, "AD01"},  {21, "AD04"},  {22, "AC02"},  {23, "AD05"},  {24, "AD07"},
    {25, "AB04"},  {26, "AD02"},  {27, "AB02"},  {28, "AD06"},  {29, "AB01"},  {30, "AE01"},  {31, "AE02"},
    {32, "AE03"},  {33, "AE04"},  {34, "AE05"},  {35, "AE06"},  {36, "AE07"},  {37, "AE08"},  {38, "AE09"},
    {39, "AE10"},  {45, "AE11"},  {46, "AE12"},  {47, "AD11"},  {48, "AD12"},  {49, "BKSL"},  {51, "AC10"},
    {52, "AC11"},  {53, "TLDE"},  {54, "AB08"},  {55, "AB09"},  {56, "AB10"},  {224, "LCTL"}, {225, "LFSH"},
    {226, "LALT"}, {228, "RCTL"}, {229, "RTSH"}, {230, "RALT"},
};

} // namespace

XKeymap::XKeymap(Display* display) : display_(display) { Reload(); }

XKeymap::~XKeymap()
{
    if (desc_)
        XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
}

void XKeymap::Reload()
{
    if (desc_)
        XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
    desc_ = nullptr;
    keycodes_.fill(0);
    latin_group_ = -1;
    latin_groups_.reset();
    if (!display_)
        return;
    if (XkbStateRec state; XkbGetState(display_, XkbUseCoreKbd, &state) == Success)
        group_ = state.group;
    desc_ = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!desc_)
        return;
    if (XkbGetNames(display_, XkbKeyNamesMask, desc_) != Success || !desc_->names || !desc_->names->keys) {
        XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
        desc_ = nullptr;
        return;
    }
    for (unsigned kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc)
        for (const auto& [usage, name] : kKeyNames)
            if (std::strncmp(desc_->names->keys[kc].name, name, XkbKeyNameLength) == 0 && !keycodes_[usage])
                keycodes_[static_cast<std::size_t>(usage)] = kc;
    // A layout is Latin when its first level has every letter a-z somewhere.
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        std::bitset<26> letters;
        for (unsigned kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc)
            if (const unsigned long sym = KeysymAt(kc, group, 0); sym >= XK_a && sym <= XK_z)
                letters.set(sym - XK_a);
        latin_groups_[static_cast<std::size_t>(group)] = letters.all();
        if (letters.all() && latin_group_ < 0)
            latin_group_ = group;
    }
}

unsigned XKeymap::KeycodeOf(int usage) const
{
    return usage >= 0 && usage < static_cast<int>(keycodes_.size()) ? keycodes_[static_cast<std::size_t>(usage)] : 0;
}

void XKeymap::FollowState(unsigned state) { group_ = XkbGroupForCoreState(state); }

unsigned long XKeymap::KeysymAt(unsigned keycode, int group, int level) const
{
    if (!desc_ || keycode < desc_->min_key_code || keycode > desc_->max_key_code ||
        group >= XkbKeyNumGroups(desc_, keycode) || level >= XkbKeyGroupWidth(desc_, keycode, group))
        return NoSymbol;
    return XkbKeySymEntry(desc_, keycode, level, group);
}

XKeymap::Role XKeymap::RoleOf(int usage, bool shift, bool ctrl, bool alt) const
{
    const unsigned kc = KeycodeOf(usage);
    if (!kc)
        return usage == 226 || usage == 230 ? Role::kAlt : Role::kOther;
    // The real modifier that the left Alt sets, for the level the key has while it is held.
    unsigned alt_mask = Mod1Mask;
    if (const unsigned left_alt = KeycodeOf(226); left_alt && desc_->map->modmap[left_alt])
        alt_mask = desc_->map->modmap[left_alt];
    const unsigned state = (shift ? ShiftMask : 0u) | (ctrl ? ControlMask : 0u) | (alt ? alt_mask : 0u) |
                           static_cast<unsigned>(XkbBuildCoreState(0, group_));
    unsigned mods = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(desc_, static_cast<KeyCode>(kc), state, &mods, &sym))
        return Role::kOther;
    switch (sym) {
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Role::kAlt;
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level3_Latch:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
        return Role::kAltGr;
    default:
        return Role::kOther; // Compose (Multi_key), a layout switch (ISO_Next_Group...), a shift
    }
}

bool XKeymap::ActiveGroupIsLatin() const
{
    return !desc_ || group_ < 0 || group_ >= XkbNumKbdGroups || latin_groups_[static_cast<std::size_t>(group_)];
}

std::optional<char> XKeymap::LatinCharacter(int usage, bool shift) const
{
    const unsigned kc = KeycodeOf(usage);
    if (!kc || latin_group_ < 0)
        return std::nullopt;
    const unsigned long sym = KeysymAt(kc, latin_group_, shift ? 1 : 0);
    if (sym < 0x21 || sym > 0x7E)
        return std::nullopt;
    return static_cast<char>(sym);
}

} // namespace pm::desktop
