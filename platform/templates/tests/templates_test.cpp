#include "dialog_template.h"
#include "menu_template.h"
#include "sample_templates.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <optional>
#include <span>

namespace pm::templates {
namespace {

void Poke16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Poke32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    Poke16(b, at, static_cast<std::uint16_t>(v));
    Poke16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

TEST(DialogTemplate, ControlDialogParsesIntoItsTreeAndWritesBackTheSameBytes)
{
    const auto bytes = samples::ControlDialog();
    ASSERT_EQ(bytes.size(), 155u);
    DialogTemplate dialog;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(bytes, dialog, error)) << error;

    EXPECT_EQ(dialog.codepage, 437);
    EXPECT_EQ(dialog.status, 1);
    EXPECT_EQ(dialog.focus_item, 0xFFFF);
    const DialogItem& frame = dialog.root;
    EXPECT_EQ(frame.class_index, 1);
    EXPECT_EQ(frame.text_number, std::optional<std::uint16_t>(0));
    EXPECT_EQ(frame.style, WS_VISIBLE | WS_CLIPSIBLINGS | FS_DLGBORDER | FS_NOBYTEALIGN);
    EXPECT_EQ(FrameCreationFlags(frame), FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_TASKLIST | FCF_ICON);
    EXPECT_EQ(std::vector<std::int16_t>({frame.x, frame.y, frame.cx, frame.cy}),
              std::vector<std::int16_t>({10, 26, 180, 31}));
    ASSERT_EQ(frame.children.size(), 1u);
    const DialogItem& client = frame.children[0];
    EXPECT_EQ(client.class_name, "GenericHookClass");
    EXPECT_EQ(client.text, "");
    EXPECT_FALSE(client.text_number);
    EXPECT_EQ(client.id, FID_CLIENT);
    EXPECT_EQ(client.control_data, std::optional<std::vector<std::uint8_t>>({0, 0, 0, 0}));
    ASSERT_EQ(client.children.size(), 1u);
    const DialogItem& box = client.children[0];
    EXPECT_EQ(box.class_index, 3);
    EXPECT_EQ(box.text, "Turns hook on and off");
    EXPECT_EQ(box.style, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX);
    EXPECT_EQ(box.id, 257);
    EXPECT_FALSE(box.control_data);
    EXPECT_FALSE(box.pres_params);
    EXPECT_TRUE(box.children.empty());

    std::vector<std::uint8_t> again;
    ASSERT_TRUE(WriteDialogTemplate(dialog, again, error)) << error;
    EXPECT_EQ(again, bytes);
}

TEST(DialogTemplate, BytesPastTheSizeWordAreNotPartOfTheTemplate)
{
    auto bytes = samples::ControlDialog();
    DialogTemplate expected, dialog;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(bytes, expected, error));
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(ParseDialogTemplate(bytes, dialog, error)) << error;
    EXPECT_EQ(dialog, expected);
}

TEST(DialogTemplate, MalformedTemplatesFailWithAReasonAndLeaveTheResultAlone)
{
    using Mutation = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Mutation mutate;
        const char* reason;
    };
    const Case cases[] = {
        {"shorter than the header", [](auto& b) { b.resize(10); }, "shorter than its 14-byte header"},
        {"truncated inside the data", [](auto& b) { b.resize(100); }, "only 100 are there"},
        {"size word below the header", [](auto& b) { Poke16(b, 0, 12); }, "less than its header"},
        {"template type not 0", [](auto& b) { Poke16(b, 2, 1); }, "not 0"},
        {"first item inside the header", [](auto& b) { Poke16(b, 6, 8); }, "inside the header"},
        {"frame's child count overruns", [](auto& b) { Poke16(b, 16, 0xFFFF); }, "runs past the end"},
        {"client's child count overruns", [](auto& b) { Poke16(b, 46, 5); }, "runs past the end"},
        {"unknown predefined class", [](auto& b) { Poke16(b, 80, 99); }, "predefined class 99"},
        {"class the platform lacks", [](auto& b) { Poke16(b, 80, 2); }, "predefined class 2"},
        // The client's control data runs to the next offset, here the box's text past the end.
        {"text offset past the end", [](auto& b) { Poke16(b, 84, 0x00FF); }, "past the end"},
        {"text offset into the items", [](auto& b) { Poke16(b, 84, 20); }, "inside the header or the items"},
        {"text length past the end", [](auto& b) { Poke16(b, 82, 30); }, "runs past the end"},
        {"text length short of its zero", [](auto& b) { Poke16(b, 82, 5); }, "is not 5 bytes and a zero byte"},
        {"class name length wrong", [](auto& b) { Poke16(b, 48, 20); }, "class name"},
        {"class name offset past the end", [](auto& b) { Poke16(b, 50, 0x0200); }, "past the end"},
        {"numbered text of two bytes", [](auto& b) { Poke16(b, 22, 2); }, "numbered text"},
        {"frame control data too short", [](auto& b) { Poke16(b, 42, 153); }, "frame creation flags"},
        {"control data offset past the end", [](auto& b) { Poke16(b, 72, 155); }, "past the end"},
        {"presentation parameters overrun", [](auto& b) { Poke16(b, 40, 150); }, "run past the end"},
        {"presentation-parameter count wrong", [](auto& b) { Poke16(b, 12, 1); }, "presentation-parameter"},
        {"focus item not an item", [](auto& b) { Poke16(b, 10, 3); }, "focus item 3"},
    };
    for (const Case& c : cases) {
        auto bytes = samples::ControlDialog();
        c.mutate(bytes);
        // An exact-size copy, so that a read past the end shows under the address sanitizer.
        const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        DialogTemplate dialog;
        dialog.codepage = 1234;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplate(exact, dialog, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(dialog, DialogTemplate{.codepage = 1234}) << c.what;
    }
}

TEST(DialogTemplate, PresentationParametersAndControlDataRoundTrip)
{
    DialogTemplate dialog;
    dialog.codepage = 850;
    dialog.focus_item = 2;
    dialog.root.class_index = 1;
    dialog.root.text = "Title";
    dialog.root.control_data = std::vector<std::uint8_t>{0x3F, 0x0C, 0, 0};
    dialog.root.pres_params = std::vector<PresParam>{{PP_BACKGROUNDCOLOR, {0x00, 0x80, 0x80, 0x00}}};
    DialogItem button;
    button.class_index = 3;
    button.text = "~OK";
    button.x = -5;
    button.id = 1;
    button.pres_params = std::vector<PresParam>{{PP_FOREGROUNDCOLOR, {1, 2, 3, 0}}, {15, {'8', '.', 0}}};
    button.control_data = std::vector<std::uint8_t>{9, 8, 7};
    DialogItem label;
    label.class_name = "MyLabel";
    label.text_number = 42;
    dialog.root.children = {button, label};

    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(WriteDialogTemplate(dialog, bytes, error)) << error;
    EXPECT_EQ(bytes[12], 2) << "two items carry presentation parameters";
    DialogTemplate parsed;
    ASSERT_TRUE(ParseDialogTemplate(bytes, parsed, error)) << error;
    EXPECT_EQ(parsed, dialog);
}

TEST(DialogTemplate, WriterRefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* what;
        std::function<void(DialogTemplate&)> mutate;
        const char* reason;
    };
    const Case cases[] = {
        {"text beginning with 0xFF", [](auto& d) { d.root.text = "\xFF" "abc"; }, "0xFF"},
        {"zero byte in a text", [](auto& d) { d.root.text = std::string("a\0b", 3); }, "zero byte"},
        {"zero byte in a class name", [](auto& d) { d.root.class_name = std::string("a\0b", 3); }, "zero byte"},
        {"unknown predefined class", [](auto& d) { d.root.class_index = 77; }, "predefined class 77"},
        {"empty control data", [](auto& d) { d.root.control_data.emplace(); }, "empty control data"},
        {"focus item out of range", [](auto& d) { d.focus_item = 1; }, "focus item 1"},
        {"more than 65535 bytes", [](auto& d) { d.root.text.assign(70000, 'x'); }, "65535"},
        {"too many items", [](auto& d) { d.root.children.resize(3000, DialogItem{.class_index = 3}); }, "65535"},
    };
    for (const Case& c : cases) {
        DialogTemplate dialog;
        dialog.root.class_index = 1;
        c.mutate(dialog);
        std::vector<std::uint8_t> bytes{1, 2, 3};
        std::string error;
        EXPECT_FALSE(WriteDialogTemplate(dialog, bytes, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(bytes, std::vector<std::uint8_t>({1, 2, 3})) << c.what;
    }
}

// A frame holding buttons each inside the one before, as deep as the template's size allows.
DialogTemplate DeepestDialog(int& levels)
{
    levels = static_cast<int>((0xFFFF - kDialogHeaderSize) / (kDialogItemSize + 1)) - 2;
    DialogTemplate t;
    t.root.class_index = 1;
    t.root.control_data = std::vector<std::uint8_t>(4, 0);
    DialogItem* parent = &t.root;
    for (int i = 0; i < levels; ++i) {
        parent = &parent->children.emplace_back();
        parent->class_index = 3;
        parent->id = static_cast<std::uint16_t>(i + 1);
    }
    return t;
}

// Runs f on a thread with a small stack, as a program's own thread may have: a reader that recursed
// once a level would overflow it.
void OnASmallStack(void (*f)())
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* { reinterpret_cast<void (*)()>(arg)(); return nullptr; },
                             reinterpret_cast<void*>(f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DialogTemplate, ATemplateNestedAsDeepAsItsSizeAllowsIsReadWrittenAndFreedWithoutRecursion)
{
    OnASmallStack([] {
        int levels = 0;
        std::vector<std::uint8_t> bytes;
        std::string error;
        {
            const DialogTemplate deep = DeepestDialog(levels);
            ASSERT_TRUE(WriteDialogTemplate(deep, bytes, error)) << error;
        }
        DialogTemplate read;
        ASSERT_TRUE(ParseDialogTemplate(bytes, read, error)) << error;
        int depth = 0;
        for (const DialogItem* item = &read.root; !item->children.empty(); item = &item->children.front())
            ++depth;
        EXPECT_EQ(depth, levels);
        EXPECT_EQ(TreeOrder(read.root).size(), static_cast<std::size_t>(levels) + 1);
        std::vector<std::uint8_t> again;
        ASSERT_TRUE(WriteDialogTemplate(read, again, error)) << error;
        EXPECT_EQ(again, bytes);
    });
}

// Items may name one control data block: each is copied for its item, and a template of a few
// kilobytes could make gigabytes at load. Past a few times the template's size, it is refused.
TEST(DialogTemplate, ControlDataSharedByManyItemsIsRefused)
{
    constexpr int kMenus = 1000;
    DialogTemplate t;
    t.root.class_index = 1;
    t.root.control_data = std::vector<std::uint8_t>(4, 0);
    MenuTemplate menu;
    menu.items.resize(3500, MenuItem{.style = MIS_TEXT});
    std::vector<std::uint8_t> menu_bytes;
    std::string error;
    ASSERT_TRUE(WriteMenuTemplate(menu, menu_bytes, error)) << error;
    for (int i = 0; i < kMenus; ++i)
        t.root.children.emplace_back().class_index = 4;
    t.root.children.front().control_data = menu_bytes;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(WriteDialogTemplate(t, bytes, error)) << error;
    DialogTemplate read;
    ASSERT_TRUE(ParseDialogTemplate(bytes, read, error)) << "one block for one item: " << error;

    // Every item names the first one's block.
    const std::size_t data_offset_field = kDialogHeaderSize + kDialogItemSize + 28;
    const std::uint16_t shared = static_cast<std::uint16_t>(bytes[data_offset_field] | bytes[data_offset_field + 1] << 8);
    for (int i = 2; i <= kMenus; ++i)
        Poke16(bytes, kDialogHeaderSize + kDialogItemSize * static_cast<std::size_t>(i) + 28, shared);
    DialogTemplate refused;
    EXPECT_FALSE(ParseDialogTemplate(bytes, refused, error));
    EXPECT_NE(error.find("items share it"), std::string::npos) << error;
}

TEST(MenuTemplate, ViewerMenuParsesAndWritesBackTheSameBytes)
{
    const auto bytes = samples::ViewerMenu();
    ASSERT_EQ(bytes.size(), 60u);
    MenuTemplate menu;
    std::string error;
    ASSERT_TRUE(ParseMenuTemplate(bytes, menu, error)) << error;
    EXPECT_EQ(menu.codepage, 850);
    ASSERT_EQ(menu.items.size(), 1u);
    const MenuItem& file = menu.items[0];
    EXPECT_EQ(file.style, MIS_TEXT | MIS_SUBMENU);
    EXPECT_EQ(file.text, "~File");
    EXPECT_EQ(file.submenu_codepage, 850);
    ASSERT_EQ(file.submenu.size(), 2u);
    EXPECT_EQ(file.submenu[0], (MenuItem{.style = MIS_TEXT, .id = 2, .text = "~Open..."}));
    EXPECT_EQ(file.submenu[1], (MenuItem{.style = MIS_TEXT, .id = 3, .text = "~Clear"}));

    std::vector<std::uint8_t> again;
    ASSERT_TRUE(WriteMenuTemplate(menu, again, error)) << error;
    EXPECT_EQ(again, bytes);
}

// A chain of submenus, each holding one item that opens the next.
std::vector<std::uint8_t> NestedMenu(int levels)
{
    MenuTemplate menu;
    std::vector<MenuItem>* items = &menu.items;
    for (int i = 1; i < levels; ++i) {
        items->push_back(MenuItem{.style = MIS_TEXT | MIS_SUBMENU, .text = "x", .submenu_codepage = 437});
        items = &items->back().submenu;
    }
    // Written by hand: the writer itself refuses menus deeper than the limit.
    std::vector<std::uint8_t> out;
    std::function<std::size_t(const std::vector<MenuItem>&)> put = [&](const std::vector<MenuItem>& level) {
        const std::size_t start = out.size();
        out.resize(start + 10);
        Poke16(out, start + 4, 437);
        Poke16(out, start + 6, 4);
        Poke16(out, start + 8, static_cast<std::uint16_t>(level.size()));
        for (const MenuItem& item : level) {
            out.insert(out.end(), {static_cast<std::uint8_t>(item.style), 0, 0, 0, 0, 0, 'x', 0});
            put(item.submenu);
        }
        Poke32(out, start, static_cast<std::uint32_t>(out.size() - start));
        return out.size() - start;
    };
    put(menu.items);
    return out;
}

// A menu of one item with this text, laid out by hand: the writer refuses what no template holds.
std::vector<std::uint8_t> OneItemMenu(const std::string& text)
{
    std::vector<std::uint8_t> b(kMenuHeaderSize + 6 + text.size() + 1, 0);
    Poke32(b, 0, static_cast<std::uint32_t>(b.size()));
    Poke16(b, 4, 437);
    Poke16(b, 6, 4);
    Poke16(b, 8, 1);
    Poke16(b, 10, MIS_TEXT);
    Poke16(b, 14, 1);
    std::copy(text.begin(), text.end(), b.begin() + kMenuHeaderSize + 6);
    return b;
}

TEST(MenuTemplate, MalformedTemplatesFailWithAReasonAndLeaveTheResultAlone)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    auto with = [](std::function<void(std::vector<std::uint8_t>&)> mutate) {
        auto b = samples::ViewerMenu();
        mutate(b);
        return b;
    };
    const Case cases[] = {
        {"shorter than a header", {10, 0, 0, 0, 0x52, 3, 4}, "cut off"},
        {"truncated", with([](auto& b) { b.resize(59); }), "says it is 60 bytes, but only 59"},
        {"length below the header", with([](auto& b) { Poke32(b, 0, 6); }), "less than its header"},
        {"submenu length past the end", with([](auto& b) { Poke32(b, 22, 50); }), "says it is 50 bytes, but only 38"},
        {"submenu shorter than its items", with([](auto& b) { Poke32(b, 22, 30); }), "item 1 of the menu template at offset 22 runs past"},
        {"word 4 missing", with([](auto& b) { Poke16(b, 6, 5); }), "where the word 4 belongs"},
        {"item count overruns", with([](auto& b) { Poke16(b, 30, 3); }), "runs past the template's end"},
        {"text without its zero", with([](auto& b) { b[59] = 'x'; }), "no zero byte"},
        {"length beyond its items", with([](auto& b) { b.push_back(0); Poke32(b, 0, 61); }), "items take 60"},
        {"submenu bit without a submenu", with([](auto& b) { Poke16(b, 47, 0x0011); }), "cut off"},
        {"nested too deep", NestedMenu(kMaxMenuDepth + 1), "deeper than"},
        {"larger than a template holds", OneItemMenu(std::string(70000, 'x')), "more than the 65535 a template holds"},
    };
    for (const Case& c : cases) {
        MenuTemplate menu;
        menu.codepage = 1234;
        std::string error;
        EXPECT_FALSE(ParseMenuTemplate(c.bytes, menu, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(menu, MenuTemplate{.codepage = 1234}) << c.what;
    }
    MenuTemplate deepest;
    std::string error;
    EXPECT_TRUE(ParseMenuTemplate(NestedMenu(kMaxMenuDepth), deepest, error)) << error;
}

TEST(MenuTemplate, SeparatorsAttributesAndEmptySubmenusRoundTrip)
{
    MenuTemplate menu;
    menu.codepage = 850;
    MenuItem edit{.style = MIS_TEXT | MIS_SUBMENU, .text = "~Edit", .submenu_codepage = 850};
    edit.submenu = {MenuItem{.style = MIS_TEXT, .attributes = MIA_DISABLED | MIA_CHECKED, .id = 7, .text = "~Undo"},
                    MenuItem{.style = MIS_SEPARATOR},
                    MenuItem{.style = MIS_TEXT | MIS_SUBMENU, .id = 9, .text = "Empty", .submenu_codepage = 850}};
    menu.items = {edit, MenuItem{.style = MIS_TEXT, .id = 8, .text = "~Help"}};
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(WriteMenuTemplate(menu, bytes, error)) << error;
    MenuTemplate parsed;
    ASSERT_TRUE(ParseMenuTemplate(bytes, parsed, error)) << error;
    EXPECT_EQ(parsed, menu);

    menu.items[1].submenu = {MenuItem{.style = MIS_TEXT, .text = "stray"}};
    EXPECT_FALSE(WriteMenuTemplate(menu, bytes, error));
    EXPECT_NE(error.find("no MIS_SUBMENU"), std::string::npos) << error;
}

TEST(MenuTemplate, ControlDataIsBoundedByTheSizeItsMakerKnows)
{
    // The viewer's menu (60 bytes) with more bytes after it, so that a read past a size given is
    // one that succeeds rather than one that crashes.
    auto bytes = samples::ViewerMenu();
    const std::size_t length = bytes.size();
    bytes.resize(length + 16, 0);
    MenuTemplate whole;
    std::string error;
    ASSERT_TRUE(ParseMenuTemplate(std::span(bytes).first(length), whole, error)) << error;

    const struct {
        std::optional<std::size_t> size;
        bool parses;
    } cases[] = {
        {std::nullopt, true}, // a program's own WinCreateWindow: the template's length is all there is
        {length, true},
        {length + 16, true}, // data past the template's length is not part of it
        {length - 1, false},
        {10, false},
        {3, false}, // not even the length word
        {0, false},
    };
    for (const auto& c : cases) {
        MenuTemplate menu;
        error.clear();
        EXPECT_EQ(ParseMenuControlData(bytes.data(), c.size, menu, error), c.parses)
            << "size " << (c.size ? std::to_string(*c.size) : "unknown") << ": " << error;
        if (c.parses)
            EXPECT_EQ(menu, whole);
        else
            EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace pm::templates
