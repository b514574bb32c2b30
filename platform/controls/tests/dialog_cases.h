// Dialog templates for WinLoadDlg's tests: broken forms of the control program's dialog 256, and a
// dialog with several controls for the tab order, the focus item, presentation parameters and
// control data. Shared by the program that writes them into a resource file and the tests.
#pragma once

#include "dialog_template.h"
#include "sample_templates.h"

#include <pm/win.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pm::test::dialogs {

struct Case {
    std::uint16_t id;
    const char* what;
    std::vector<std::uint8_t> bytes;
};

inline void Poke16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::vector<Case> Malformed()
{
    auto control = [](auto mutate) {
        auto b = pm::templates::samples::ControlDialog();
        mutate(b);
        return b;
    };
    return {
        {10, "no bytes at all", {}},
        {11, "cut off inside the header", control([](auto& b) { b.resize(9); })},
        {12, "cut off inside the items", control([](auto& b) { b.resize(60); })},
        {13, "cut off inside the texts", control([](auto& b) { b.resize(150); })},
        {14, "the first item past the end", control([](auto& b) { Poke16(b, 6, 0x0200); })},
        {15, "a text offset past the end", control([](auto& b) { Poke16(b, 84, 0x00FF); })},
        {16, "a class name offset past the end", control([](auto& b) { Poke16(b, 50, 0x0400); })},
        {17, "a control data offset past the end", control([](auto& b) { Poke16(b, 42, 0xFFF0); })},
        {18, "the frame's child count overruns", control([](auto& b) { Poke16(b, 16, 0xFFFF); })},
        {19, "the client's child count overruns", control([](auto& b) { Poke16(b, 46, 2); })},
        {20, "an unknown predefined class", control([](auto& b) { Poke16(b, 80, 99); })},
        // Well formed, but nobody registered the class "GenericHookClasz".
        {21, "a class name nobody registered", control([](auto& b) { b[126] = 'z'; })},
        {22, "a focus item past the items", control([](auto& b) { Poke16(b, 10, 3); })},
    };
}

// A frame holding one button whose text is in code page 437: a cent sign (0x9B, in 850 0xBD), a
// light shade (0xB0 in both) and an alpha (0xE0, which 850 lacks).
inline constexpr std::uint16_t kCodePageDialogId = 32;
inline std::vector<std::uint8_t> CodePageDialog()
{
    pm::templates::DialogTemplate t;
    t.codepage = 437;
    t.root.class_index = 1;
    t.root.style = FS_DLGBORDER;
    t.root.cx = 50;
    t.root.cy = 20;
    pm::templates::DialogItem b;
    b.class_index = 3;
    b.text = "1\x9B\xB0\xE0";
    b.style = WS_VISIBLE | BS_PUSHBUTTON;
    b.cx = 40;
    b.cy = 12;
    b.id = 9;
    t.root.children = {b};
    std::vector<std::uint8_t> bytes;
    std::string error;
    pm::templates::WriteDialogTemplate(t, bytes, error);
    return bytes;
}

// A frame holding an action bar (WC_MENU) whose control data is the given bytes, the last data of
// the template, so that the item holds exactly them.
inline constexpr std::uint16_t kMenuDialogId = 33;
inline constexpr std::uint16_t kMenuOverrunDialogId = 34;
inline std::vector<std::uint8_t> MenuDialog(std::vector<std::uint8_t> control_data)
{
    pm::templates::DialogTemplate t;
    t.root.class_index = 1;
    t.root.style = FS_DLGBORDER;
    t.root.cx = 100;
    t.root.cy = 40;
    pm::templates::DialogItem menu;
    menu.class_index = 4;
    menu.style = WS_VISIBLE | MS_ACTIONBAR;
    menu.y = 30;
    menu.cx = 100;
    menu.cy = 10;
    menu.id = FID_MENU;
    menu.control_data = std::move(control_data);
    t.root.children = {menu};
    std::vector<std::uint8_t> bytes;
    std::string error;
    pm::templates::WriteDialogTemplate(t, bytes, error);
    return bytes;
}

// A menu template's header alone that claims 0x100000 bytes and 65535 items.
inline std::vector<std::uint8_t> OverrunMenuHeader()
{
    return {0x00, 0x00, 0x10, 0x00, 0xB5, 0x01, 0x04, 0x00, 0xFF, 0xFF};
}

// A frame holding buttons nested `levels` deep, each the child of the one before and each as large
// as the last: 2,100 levels, each with its own text, fill the template's 64 KB.
inline constexpr std::uint16_t kDeepDialogId = 35;
inline constexpr int kDeepDialogLevels = 2100;
inline std::vector<std::uint8_t> DeepDialog(int levels)
{
    pm::templates::DialogTemplate t;
    t.root.class_index = 1;
    t.root.style = WS_VISIBLE | FS_DLGBORDER;
    t.root.x = 10;
    t.root.y = 10;
    t.root.cx = 40;
    t.root.cy = 20;
    pm::templates::DialogItem* parent = &t.root;
    for (int i = 0; i < levels; ++i) {
        pm::templates::DialogItem& b = parent->children.emplace_back();
        b.class_index = 3;
        b.style = WS_VISIBLE | BS_PUSHBUTTON;
        b.cx = 40;
        b.cy = 20;
        b.id = static_cast<std::uint16_t>(i + 1);
        parent = &b;
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    pm::templates::WriteDialogTemplate(t, bytes, error);
    return bytes;
}

// Frames with a title bar and a button at the ends of the template's coordinates, in dialog
// units: the frame at (at, at) and size x size, its button at (child_at, child_at) and
// child_size x child_size.
struct FarCase {
    std::uint16_t id;
    std::int16_t at, size, child_at, child_size;
};
inline const FarCase kFarCases[] = {
    {36, 32767, 100, 0, 50},      {37, -32768, 100, 0, 50},    {38, -32767, 32767, 0, 50},
    {39, 10, 100, 32767, 32767},  {40, 10, 100, -32768, 32767}, {41, 10, 100, -32768, -32768},
    {42, 32767, 32767, 32767, 32767}, {43, 0, -32768, 0, -32768},
};
inline std::vector<std::uint8_t> FarDialog(const FarCase& c)
{
    pm::templates::DialogTemplate t;
    t.root.class_index = 1;
    t.root.text = "Far";
    t.root.style = WS_VISIBLE;
    t.root.x = t.root.y = c.at;
    t.root.cx = t.root.cy = c.size;
    t.root.control_data = std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x00}; // FCF_TITLEBAR | FCF_DLGBORDER
    pm::templates::DialogItem b;
    b.class_index = 3;
    b.text = "Far";
    b.style = WS_VISIBLE | BS_PUSHBUTTON;
    b.x = b.y = c.child_at;
    b.cx = b.cy = c.child_size;
    b.id = 1;
    t.root.children = {b};
    std::vector<std::uint8_t> bytes;
    std::string error;
    pm::templates::WriteDialogTemplate(t, bytes, error);
    return bytes;
}

inline constexpr std::uint16_t kTabDialogId = 30;
inline constexpr std::uint16_t kTabDialogFocusD = 31; // the same, with the focus item on D
inline constexpr ULONG kClientPresColour = 0x00336699;

// A frame (a title bar, and a dialog border from its creation flags) whose client holds A (tab stop), B (none), C (tab stop, disabled),
// D (tab stop, a push button) and E (tab stop, hidden), in that order.
inline std::vector<std::uint8_t> TabDialog(std::uint16_t focus_item)
{
    using pm::templates::DialogItem;
    auto button = [](const char* text, std::uint16_t id, std::uint32_t style, std::int16_t y) {
        DialogItem b;
        b.class_index = 3;
        b.text = text;
        b.style = style;
        b.x = 4;
        b.y = y;
        b.cx = 80;
        b.cy = 10;
        b.id = id;
        return b;
    };
    pm::templates::DialogTemplate t;
    t.focus_item = focus_item;
    DialogItem& frame = t.root;
    frame.class_index = 1;
    frame.text = "Tabs";
    frame.style = WS_VISIBLE;
    frame.x = 20;
    frame.y = 20;
    frame.cx = 100;
    frame.cy = 70;
    frame.control_data = std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x00}; // FCF_TITLEBAR | FCF_DLGBORDER
    DialogItem client;
    client.class_name = "DialogTestClient";
    client.style = WS_VISIBLE;
    client.cx = 100;
    client.cy = 70;
    client.id = FID_CLIENT;
    client.control_data = std::vector<std::uint8_t>{1, 2, 3, 4};
    const ULONG c = kClientPresColour;
    client.pres_params = std::vector<pm::templates::PresParam>{
        {PP_BACKGROUNDCOLOR, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                              static_cast<std::uint8_t>(c >> 16), 0}}};
    const ULONG box = WS_VISIBLE | BS_AUTOCHECKBOX;
    client.children = {button("A", 1, box | WS_TABSTOP, 56), button("B", 2, box, 44),
                       button("C", 3, box | WS_TABSTOP | WS_DISABLED, 32),
                       button("D", 4, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 20),
                       button("E", 5, box | WS_TABSTOP, 8)};
    client.children.back().style &= ~WS_VISIBLE;
    frame.children = {client};
    std::vector<std::uint8_t> bytes;
    std::string error;
    pm::templates::WriteDialogTemplate(t, bytes, error);
    return bytes;
}

} // namespace pm::test::dialogs
