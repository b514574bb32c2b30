// Menus in one process on a headless desktop: loading from the program's resources, item
// attributes, choosing by text, the keyboard, and the system menu.
#include "in_process.h"
#include "menu.h"
#include "menu_cases.h"
#include "window_registry.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pm::menu::Choice;

using pm::test::Heard;

// A command as the host hears it: WM_COMMAND or WM_SYSCOMMAND, its id, its source, and whether the
// pointer gave it.
struct Command {
    USHORT msg, id, source, pointer;
};

std::string Line(const Command& c)
{
    return std::string(c.msg == WM_COMMAND ? "command " : "syscommand ") + std::to_string(c.id) + " source " +
           std::to_string(c.source) + (c.pointer ? " by the pointer" : "");
}

std::vector<std::string> Lines(const std::vector<Command>& commands)
{
    std::vector<std::string> lines;
    for (const Command& c : commands)
        lines.push_back(Line(c));
    return lines;
}

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE) // words that a menu would take for its own
        WinSetWindowPtr(hwnd, QWL_USER, &Heard());
    if (msg == WM_COMMAND || msg == WM_SYSCOMMAND) {
        Heard().Add(Line({msg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)}));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Counts what the registry holds, hidden windows included. The fixture alone gives 1, so a leaked
// bar or pull-down shows up as a higher number.
std::size_t WindowCount()
{
    return pm::win::Registry().Read([](const pm::win::WindowTree& tree) { return tree.windows().size(); });
}

class Menus : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("MenuHost"), HostProc, 0, sizeof(void*)));
        host_ = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("MenuHost"), const_cast<PSZ>("Host"), WS_VISIBLE, 50, 50,
                                300, 200, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(host_, NULLHANDLE);
    }
    // Runs everything that waits; what the host was told meanwhile comes back.
    std::vector<std::string> Drain()
    {
        Heard().Clear();
        RunUntilIdle();
        return Heard().Take();
    }

    // A key down and up, to the focus window as the desktop would deliver it: alone, unless another
    // key went down in between.
    void Key(USHORT vk, USHORT ch = 0, USHORT extra = 0, bool lone = true)
    {
        const USHORT fs = static_cast<USHORT>((vk ? KC_VIRTUALKEY : 0) | (ch ? KC_CHAR : 0) | extra);
        for (USHORT up : {USHORT{0}, USHORT(KC_KEYUP | (lone ? KC_LONEKEY : 0))}) {
            const HWND focus = WinQueryFocus(HWND_DESKTOP);
            WinSendMsg(focus ? focus : host_, WM_CHAR, MPFROMSH2CH(fs | up, 1, 0), MPFROM2SHORT(ch, vk));
        }
    }

    // Module 0 means the program's own resources. The check is an EXPECT because googletest's
    // ASSERT macros cannot be used in a function that returns a value; a failed load therefore
    // returns NULLHANDLE to the test.
    HWND Load()
    {
        const HWND menu = WinLoadMenu(host_, 0, pm::test::menus::kGoodId);
        EXPECT_NE(menu, NULLHANDLE);
        return menu;
    }

    HWND host_ = 0;
};

TEST_F(Menus, LoadsTheViewerMenuAsTheActionBar)
{
    const HWND menu = Load();
    EXPECT_EQ(WinWindowFromID(host_, FID_MENU), menu);
    EXPECT_EQ(WinQueryWindow(menu, QW_OWNER, FALSE), host_);
    // Only the bar's own items count: File is the one, while Open and Clear belong to the
    // pull-down. File's id in the template is 0, which the next check expects.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)), 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr)), 0);
    RECTL r{};
    ASSERT_TRUE(WinQueryWindowRect(menu, &r));
    EXPECT_EQ(r.xRight, 300);
    EXPECT_EQ(r.yTop, pm::menu::ActionBarHeight());
    // The File pull-down is a hidden popup of its own, gone with the bar.
    const std::size_t with_menu = WindowCount();
    EXPECT_EQ(with_menu, 3u); // host, bar and pull-down
    WinDestroyWindow(menu);
    EXPECT_EQ(WindowCount(), 1u);
}

TEST_F(Menus, MalformedTemplatesLoadNothing)
{
    // Taken with the host already there. Comparing after each template shows that a load failing
    // halfway, say after the bar was made, leaves no window behind.
    const std::size_t before = WindowCount();
    for (const auto& c : pm::test::menus::Malformed()) {
        EXPECT_EQ(WinLoadMenu(host_, 0, c.id), NULLHANDLE) << c.what;
        EXPECT_EQ(WindowCount(), before) << c.what;
    }
    EXPECT_EQ(WinLoadMenu(host_, 0, 999), NULLHANDLE) << "no such menu";
    EXPECT_EQ(WinLoadMenu(host_, 77, pm::test::menus::kGoodId), NULLHANDLE) << "no such module";
    EXPECT_EQ(WinLoadMenu(0x7777, 0, pm::test::menus::kGoodId), NULLHANDLE) << "no such frame";
    EXPECT_EQ(WindowCount(), before);
    EXPECT_EQ(WinWindowFromID(host_, FID_MENU), NULLHANDLE);
    // Nesting within bounds loads: a bar, and a pull-down for each further level.
    EXPECT_NE(WinLoadMenu(host_, 0, pm::test::menus::kDeepButValidId), NULLHANDLE);
    // Three levels make three windows: the bar and two pull-downs.
    EXPECT_EQ(WindowCount(), before + 3);
}

TEST_F(Menus, ItemAttributesReachSubmenusOnlyWhenAsked)
{
    const HWND menu = Load();
    // The first parameter packs the id with the flag for searching submenus, the second packs the
    // mask with the new value. The reply is whether the item was found.
    const auto set = [&](USHORT id, bool deep, USHORT mask, USHORT value) {
        return SHORT1FROMMR(WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, deep), MPFROM2SHORT(mask, value)));
    };
    const auto query = [&](USHORT id, bool deep, USHORT mask) {
        return SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, deep), MPFROMSHORT(mask)));
    };
    EXPECT_FALSE(set(2, false, MIA_DISABLED, MIA_DISABLED)) << "Open is not on the bar itself";
    EXPECT_EQ(query(2, true, MIA_DISABLED), 0);
    // The reader's very messages: disable, then enable Open.
    EXPECT_TRUE(SHORT1FROMMR(WinSendMsg(menu, MM_SETITEMATTR, MPFROMLONG(0x00010002), MPFROMLONG(0x40004000))));
    EXPECT_EQ(query(2, true, MIA_DISABLED | MIA_CHECKED), MIA_DISABLED);
    EXPECT_EQ(query(3, true, MIA_DISABLED), 0) << "Clear is untouched";
    // The value also has the disabled bit, but the mask names only MIA_CHECKED, so the full query
    // that follows must return MIA_CHECKED alone.
    EXPECT_TRUE(set(3, true, MIA_CHECKED, MIA_CHECKED | MIA_DISABLED)) << "only the masked bit changes";
    EXPECT_EQ(query(3, true, 0xFFFF), MIA_CHECKED);
    // 0x00010002 is id 2 in the low word and the submenu flag 1 in the high word. 0x00004000 is
    // mask 0x4000 with value 0, which clears the bit; 0x40004000 earlier had mask and value alike
    // and set it.
    EXPECT_TRUE(SHORT1FROMMR(WinSendMsg(menu, MM_SETITEMATTR, MPFROMLONG(0x00010002), MPFROMLONG(0x00004000))));
    EXPECT_EQ(query(2, true, 0xFFFF), 0);
    EXPECT_FALSE(set(42, true, MIA_DISABLED, MIA_DISABLED)) << "no such item";
}

TEST_F(Menus, ChoosingByTextPostsTheCommandToTheOwner)
{
    const HWND menu = Load();
    const Command open{WM_COMMAND, 2, CMDSRC_MENU, FALSE};
    EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Open..."}), Choice::kChosen);
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line(open)}));
    EXPECT_EQ(pm::menu::ChooseByTexts(menu, {"~File", "Clear"}), Choice::kChosen) << "a tilde changes nothing";
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 3, CMDSRC_MENU, FALSE})}));
    EXPECT_NE(WinQueryFocus(HWND_DESKTOP), menu) << "menu mode ended and gave the focus back";

    const struct {
        std::vector<std::string> texts;
        Choice choice;
    } refused[] = {
        {{"File", "Open"}, Choice::kMissing},  // texts are whole
        {{"Fil", "Open..."}, Choice::kMissing},
        {{"File"}, Choice::kMissing},          // a pull-down is no command
        {{"File", "Clear", "More"}, Choice::kMissing},
        {{}, Choice::kMissing},
        {{"Edit"}, Choice::kMissing},
    };
    for (const auto& c : refused)
        EXPECT_EQ(pm::menu::ChooseByTexts(host_, c.texts), c.choice) << ::testing::PrintToString(c.texts);
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(2, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Open..."}), Choice::kDisabled);
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(0, FALSE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Clear"}), Choice::kDisabled) << "File itself is disabled";
    EXPECT_TRUE(Drain().empty());
}

// A user reaches no menu of a disabled window (a modal window of its own is up), nor a disabled
// menu: choosing by text is refused there too, and nothing opens.
TEST_F(Menus, ChoosingByTextIsRefusedWhereTheWindowOrTheMenuIsDisabled)
{
    const HWND menu = Load();
    const struct {
        const char* what;
        HWND disabled;
    } cases[] = {{"the window", host_}, {"its menu", menu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinEnableWindow(c.disabled, FALSE);
        EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Open..."}), Choice::kDisabled);
        EXPECT_EQ(pm::menu::ChooseByTexts(menu, {"File", "Clear"}), Choice::kDisabled);
        EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Nothing"}), Choice::kMissing) << "a missing item stays missing";
        EXPECT_NE(WinQueryFocus(HWND_DESKTOP), menu) << "no menu mode began";
        EXPECT_TRUE(Drain().empty());
        WinEnableWindow(c.disabled, TRUE);
        EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"File", "Open..."}), Choice::kChosen) << "enabled again";
        EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 2, CMDSRC_MENU, FALSE})}));
    }
}

TEST_F(Menus, TheKeyboardWalksTheMenu)
{
    Load();
    const USHORT alt = KC_ALT;
    struct Press {
        USHORT vk, ch, extra;
        bool lone = true;
    };
    const Press f10{VK_F10, 0, 0}, down{VK_DOWN, 0, 0}, up{VK_UP, 0, 0}, enter{VK_NEWLINE, '\r', 0}, esc{VK_ESC, 0x1B, 0},
        right{VK_RIGHT, 0, 0}, alt_alone{VK_ALT, 0, alt}, alt_f{0, 'f', alt}, letter_c{0, 'c', 0}, letter_o{0, 'o', 0},
        letter_x{0, 'x', 0}, alt_not_alone{VK_ALT, 0, alt, false};
    const struct {
        const char* what;
        std::vector<Press> keys;
        std::vector<USHORT> ids; // the WM_COMMANDs that follow
    } cases[] = {
        {"F10 Down Enter", {f10, down, enter}, {2}},
        {"Down wraps from the last item", {f10, down, down, down, enter}, {2}},
        {"Up wraps from the first", {f10, down, up, enter}, {3}},
        {"Alt alone enters the bar", {alt_alone, down, enter}, {2}},
        {"Alt with another key between enters nothing", {alt_not_alone, down, enter}, {}},
        {"Alt+F opens File", {alt_f, down, enter}, {3}},
        {"a mnemonic in the pull-down", {alt_f, letter_c}, {3}},
        {"a mnemonic on the bar, then in the pull-down", {f10, {0, 'f', 0}, letter_o}, {2}},
        {"Esc closes the pull-down, then the bar", {f10, down, esc, esc, enter}, {}},
        {"F10 leaves", {f10, f10, down, enter}, {}},
        {"Alt alone leaves", {f10, alt_alone, down, enter}, {}},
        {"Alt with another key between stays", {f10, alt_not_alone, down, enter}, {2}},
        {"Right wraps along a bar of one", {f10, down, right, enter}, {2}},
        {"no item for the letter", {alt_f, letter_x, esc, esc}, {}},
    };
    for (const auto& c : cases) {
        for (const Press& p : c.keys)
            Key(p.vk, p.ch, p.extra, p.lone);
        std::vector<Command> expected;
        for (USHORT id : c.ids)
            expected.push_back({WM_COMMAND, id, CMDSRC_MENU, FALSE});
        EXPECT_TRUE(pm::test::SameSequence(Drain(), Lines(expected))) << c.what;
        // Whatever the keys did, the menu is left; the next case starts outside it.
        WinSendMsg(WinWindowFromID(host_, FID_MENU), MM_ENDMENUMODE, nullptr, nullptr);
        EXPECT_NE(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(host_, FID_MENU)) << c.what;
    }
    // MM_STARTMENUMODE enters as F10 does; with TRUE it opens the selected item's pull-down too.
    const HWND bar = WinWindowFromID(host_, FID_MENU);
    WinSendMsg(bar, MM_STARTMENUMODE, MPFROMSHORT(TRUE), nullptr);
    Key(VK_DOWN);
    Key(VK_NEWLINE, '\r');
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 3, CMDSRC_MENU, FALSE})}));
    WinSendMsg(bar, MM_STARTMENUMODE, MPFROMSHORT(FALSE), nullptr);
    Key(VK_DOWN);
    Key(VK_NEWLINE, '\r');
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 2, CMDSRC_MENU, FALSE})}));
    // A disabled item is passed over, and cannot be picked by its letter.
    WinSendMsg(WinWindowFromID(host_, FID_MENU), MM_SETITEMATTR, MPFROM2SHORT(2, TRUE),
               MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    for (const Press& p : {f10, down, enter})
        Key(p.vk, p.ch, p.extra);
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 3, CMDSRC_MENU, FALSE})}));
    for (const Press& p : {alt_f, letter_o, esc, esc})
        Key(p.vk, p.ch, p.extra);
    EXPECT_TRUE(Drain().empty());
}

// The shown pull-down's rectangle in screen coordinates; empty when none is shown.
RECTL ShownPulldown()
{
    // The bar has the same class but is a child of the host, so IsTop excludes it, and WS_VISIBLE
    // excludes pull-downs that are loaded but closed. The first match is returned, which suffices
    // while one pull-down is open.
    return pm::win::Registry().Read([](const pm::win::WindowTree& tree) {
        for (const auto& [hwnd, w] : tree.windows())
            if (w->class_name == pm::win::ClassKey(WC_MENU) && w->IsTop() && (w->style & WS_VISIBLE))
                return RECTL{w->x, w->y, w->x + w->cx, w->y + w->cy};
        return RECTL{};
    });
}

TEST_F(Menus, APulldownOpensBelowItsItemAndStaysOnTheScreen)
{
    const struct {
        const char* where;
        SHORT x, y;
        bool below; // else above the bar
    } cases[] = {
        {"room below", 50, 100, true},
        {"at the screen's bottom", 50, 0, false},
        {"at the screen's right edge", 600, 100, true},
    };
    for (const auto& c : cases) {
        // The host is made small so that it can stand near the screen's edges. Each case loads its
        // own menu and destroys it at the end.
        WinSetWindowPos(host_, NULLHANDLE, c.x, c.y, 40, 60, SWP_MOVE | SWP_SIZE);
        const HWND menu = Load();
        WinSetWindowPos(menu, NULLHANDLE, 0, 60 - pm::menu::ActionBarHeight(), 40, pm::menu::ActionBarHeight(),
                        SWP_MOVE | SWP_SIZE);
        Key(VK_F10);
        Key(VK_DOWN);
        const RECTL r = ShownPulldown();
        // Coordinates grow upwards from the bottom left. The host's top is at c.y + 60 and the bar
        // fills the strip just under it.
        const LONG bar_bottom = c.y + 60 - pm::menu::ActionBarHeight();
        // Also catches a pull-down that never appeared, for then the rectangle is all zeros.
        EXPECT_GT(r.yTop, r.yBottom) << c.where;
        // Below, the pull-down's top touches the bar's bottom. With the host at y 0 there is no
        // room, so its bottom sits on the bar's top edge instead.
        if (c.below)
            EXPECT_EQ(r.yTop, bar_bottom) << c.where;
        else
            EXPECT_EQ(r.yBottom, c.y + 60) << c.where;
        EXPECT_LE(r.xRight, 640) << c.where;
        EXPECT_GE(r.xLeft, 0) << c.where;
        // The pull-down starts 2 to the right of the host's left edge, at 52 for x 50. At x 600 it
        // would start at 602, and if it is wider than 38 it is moved left until it ends at 640.
        EXPECT_EQ(r.xLeft, std::min<LONG>(c.x + 2, 640 - (r.xRight - r.xLeft))) << c.where;
        WinDestroyWindow(menu);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), host_) << "a menu that goes in menu mode gives the focus back";
    }
}

TEST_F(Menus, NestedPulldownsOpenBesideTheirItem)
{
    // Three levels, each a single "x": the bar, a pull-down whose item opens the last one, item 103.
    ASSERT_NE(WinLoadMenu(host_, 0, pm::test::menus::kDeepButValidId), NULLHANDLE);
    EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"x", "x", "x"}), Choice::kChosen);
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_COMMAND, 103, CMDSRC_MENU, FALSE})}));
    EXPECT_EQ(pm::menu::ChooseByTexts(host_, {"x", "x"}), Choice::kMissing) << "the middle item opens, it commands nothing";
    const struct {
        const char* what;
        std::vector<USHORT> keys;
        std::vector<USHORT> ids;
    } cases[] = {
        {"Right opens the inner pull-down", {VK_F10, VK_DOWN, VK_RIGHT, VK_NEWLINE}, {103}},
        {"Left closes it again", {VK_F10, VK_DOWN, VK_RIGHT, VK_LEFT, VK_ESC, VK_NEWLINE}, {}},
        {"Enter on the middle item opens it", {VK_F10, VK_DOWN, VK_NEWLINE, VK_NEWLINE}, {103}},
    };
    for (const auto& c : cases) {
        for (USHORT vk : c.keys)
            Key(vk, vk == VK_NEWLINE ? '\r' : 0);
        std::vector<Command> expected;
        for (USHORT id : c.ids)
            expected.push_back({WM_COMMAND, id, CMDSRC_MENU, FALSE});
        EXPECT_TRUE(pm::test::SameSequence(Drain(), Lines(expected))) << c.what;
        WinSendMsg(WinWindowFromID(host_, FID_MENU), MM_ENDMENUMODE, nullptr, nullptr);
    }
}

TEST_F(Menus, TheSystemMenuFollowsTheFrame)
{
    const HWND sys = pm::menu::CreateSystemMenu(host_, FCF_SYSMENU | FCF_MINBUTTON);
    ASSERT_NE(sys, NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(host_, FID_SYSMENU), sys);
    const auto choose = [&](const char* text) { return pm::menu::ChooseByTexts(host_, {text}); };
    const struct {
        const char* text;
        Choice choice;
        USHORT sc;
    } cases[] = {
        {"Restore", Choice::kDisabled, 0},       {"Move", Choice::kChosen, SC_MOVE},
        {"Size", Choice::kDisabled, 0},          {"Minimize", Choice::kChosen, SC_MINIMIZE},
        {"Maximize", Choice::kDisabled, 0},      {"Close", Choice::kChosen, SC_CLOSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose(c.text), c.choice) << c.text;
        std::vector<Command> expected;
        if (c.sc)
            expected.push_back({WM_SYSCOMMAND, c.sc, CMDSRC_MENU, FALSE});
        EXPECT_TRUE(pm::test::SameSequence(Drain(), Lines(expected))) << c.text;
    }
    // Minimized, the frame can be restored and moved but not minimized again.
    pm::win::Registry().Edit([&](pm::win::WindowTree& tree) { tree.Find(host_)->style |= WS_MINIMIZED; });
    EXPECT_EQ(choose("Minimize"), Choice::kDisabled);
    EXPECT_EQ(choose("Restore"), Choice::kChosen);
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_SYSCOMMAND, SC_RESTORE, CMDSRC_MENU, FALSE})}));

    // Alt+Space opens it; Up from the first item reaches Close.
    Key(VK_SPACE, ' ', KC_ALT);
    Key(VK_UP);
    Key(VK_NEWLINE, '\r');
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_SYSCOMMAND, SC_CLOSE, CMDSRC_MENU, FALSE})}));
    // The frame's SC_SYSMENU opens it with the first item that applies selected: Restore.
    pm::menu::OpenSystemMenu(host_, sys);
    Key(VK_NEWLINE, '\r');
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_SYSCOMMAND, SC_RESTORE, CMDSRC_MENU, FALSE})}));
    pm::menu::OpenSystemMenu(host_, host_); // not a system menu, though its words hold a pointer
    Key(VK_NEWLINE, '\r');
    EXPECT_TRUE(Drain().empty());
    // A double click on its button closes the frame.
    WinSendMsg(sys, WM_BUTTON1DBLCLK, MPFROM2SHORT(3, 3), nullptr);
    EXPECT_TRUE(pm::test::SameSequence(Drain(), {Line({WM_SYSCOMMAND, SC_CLOSE, CMDSRC_MENU, TRUE})}));
}

} // namespace
