// WinLoadDlg in one process on a headless desktop: the control program's dialog 256 (its script
// compiled by pmrc) as the template gives it, broken templates that make nothing, the tab order,
// the focus item, a dialog procedure, presentation parameters and control data.
#include "dialog_cases.h"
#include "in_process.h"
#include "window_registry.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pm::test::dialogs;

using pm::test::Heard;

// What the test client's WM_CREATE was given: its control data and presentation parameters.
std::vector<std::uint8_t> g_client_data;
std::vector<std::uint8_t> g_client_pres;
// Makes DialogProc answer TRUE to WM_INITDLG. SetUp puts it back to false, so a test that turns it
// on does not affect the next one.
bool g_dlgproc_takes_focus = false;

// Writes the handle in decimal. Log entries and expected strings both go through it, so the two
// forms agree.
std::string Hex(HWND hwnd) { return std::to_string(hwnd); }

MRESULT EXPENTRY HookClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        Heard().Add("client initdlg " + Hex(HWNDFROMMP(mp1)) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(mp2)));
        WinSetWindowText(WinQueryWindow(hwnd, QW_PARENT, FALSE), const_cast<PSZ>("Generic Hook"));
        WinSendMsg(WinWindowFromID(hwnd, 257), BM_SETCHECK, MPFROMSHORT(1), nullptr);
        break;
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(TRUE);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Keeps what the template hands over at creation. Each window of this class needs at least 4 bytes
// of control data and a presentation parameter block, because both pointers are read without a
// test for null.
MRESULT EXPENTRY TestClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE) {
        const auto* cs = static_cast<const CREATESTRUCT*>(mp2);
        const auto* data = static_cast<const std::uint8_t*>(mp1);
        g_client_data.assign(data, data + 4);
        ULONG cb = 0;
        // The block starts with its own length, which does not count the length field itself: with
        // cb 12 the copy below takes 4 + 12 = 16 bytes.
        std::memcpy(&cb, cs->pPresParams, sizeof cb);
        const auto* pres = static_cast<const std::uint8_t*>(cs->pPresParams);
        g_client_pres.assign(pres, pres + sizeof(ULONG) + cb);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY DialogProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        Heard().Add("dlgproc initdlg " + Hex(HWNDFROMMP(mp1)));
        if (g_dlgproc_takes_focus)
            return MRFROMSHORT(TRUE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Counts the windows in the registry. Tests expect 0 once their frames are gone, so a control left
// behind by a failed or destroyed dialog shows up here.
std::size_t WindowCount()
{
    return pm::win::Registry().Read([](const pm::win::WindowTree& tree) { return tree.windows().size(); });
}

std::string ClassOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->class_name : std::string("none");
    });
}

// Uses RECTL as a carrier for position and size: xRight holds the width and yTop the height, not
// the far edges. An unknown window gives -1 in all four fields.
RECTL PlaceOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? RECTL{w->x, w->y, w->cx, w->cy} : RECTL{-1, -1, -1, -1};
    });
}

// A vector compares with == and is printed by gtest, which RECTL as a plain C structure does not
// offer. The order is x, y, width, height.
std::vector<LONG> Place(HWND hwnd)
{
    const RECTL r = PlaceOf(hwnd);
    return {r.xLeft, r.yBottom, r.xRight, r.yTop};
}

MPARAM KeyFlags(USHORT fs) { return MPFROMSHORT(fs); }

class LoadDlg : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        g_dlgproc_takes_focus = false;
        g_client_data.clear();
        g_client_pres.clear();
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("GenericHookClass"), HookClientProc, 0, 0));
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("DialogTestClient"), TestClientProc, 0, 0));
    }
    // Tab (or Shift+Tab, or the back-tab key) pressed and released on the window with the focus.
    void Tab(USHORT vk, bool shift = false)
    {
        const USHORT fs = KC_VIRTUALKEY | KC_SCANCODE | (shift ? KC_SHIFT : 0);
        WinSendMsg(WinQueryFocus(HWND_DESKTOP), WM_CHAR, KeyFlags(fs), MPFROM2SHORT(0, vk));
        WinSendMsg(WinQueryFocus(HWND_DESKTOP), WM_CHAR, KeyFlags(fs | KC_KEYUP), MPFROM2SHORT(0, vk));
    }
};

TEST_F(LoadDlg, ControlDialogIsMadeAsItsTemplateSaysAndShownWithTheBoxFocused)
{
    int params = 0;
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 256, &params);
    ASSERT_NE(frame, NULLHANDLE);
    const HWND client = WinWindowFromID(frame, FID_CLIENT);
    const HWND box = WinWindowFromID(client, 257);
    ASSERT_NE(box, NULLHANDLE);
    // WM_INITDLG came inside the call: mp1 the window to focus, mp2 the creation parameters.
    ASSERT_TRUE(pm::test::SameSequence(Heard().Take(), {"client initdlg " + Hex(box) + " " +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(&params))}));
    EXPECT_EQ(ClassOf(frame), "#1");
    EXPECT_EQ(ClassOf(client), "GenericHookClass");
    EXPECT_EQ(ClassOf(box), "#3");
    EXPECT_EQ(WinQueryWindow(frame, QW_PARENT, FALSE), HWND_DESKTOP);
    EXPECT_EQ(WinQueryWindow(frame, QW_OWNER, FALSE), HWND_DESKTOP);
    EXPECT_EQ(WinQueryWindow(client, QW_OWNER, FALSE), frame);
    EXPECT_EQ(WinQueryWindow(box, QW_OWNER, FALSE), client) << "a control tells its parent";
    char text[64];
    WinQueryWindowText(box, sizeof text, text);
    EXPECT_STREQ(text, "Turns hook on and off");
    WinQueryWindowText(frame, sizeof text, text);
    EXPECT_STREQ(text, "Generic Hook");
    // 7/4 and 15/8 pixels a unit: the frame at 10, 26; its inside 180 x 31 is the client's; the box
    // at 9, 11 in the client, 160 x 10.
    EXPECT_EQ(Place(frame)[0], 18);
    EXPECT_EQ(Place(frame)[1], 49);
    EXPECT_EQ(Place(client)[2], 315);
    EXPECT_EQ(Place(client)[3], 58);
    EXPECT_EQ(Place(box), (std::vector<LONG>{16, 21, 280, 19}));
    EXPECT_EQ(pm::win::StyleOf(box), 0x80020002u);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_TRUE(WinIsWindowVisible(box));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), box);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, nullptr, nullptr)), 1);
    // With a single tab stop, Tab stays on it.
    Tab(VK_TAB);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), box);
    EXPECT_TRUE(WinDestroyWindow(frame));
    EXPECT_EQ(WindowCount(), 0u);
}

TEST_F(LoadDlg, MalformedOrMissingTemplatesMakeNothing)
{
    auto cases = Malformed();
    cases.push_back({999, "no such dialog", {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Heard().Clear();
        EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, c.id, nullptr), NULLHANDLE);
        EXPECT_EQ(WindowCount(), 0u) << "no window left behind";
        EXPECT_TRUE(Heard().Lines().empty());
    }
    // The same program still loads the good one.
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 256, nullptr);
    EXPECT_NE(frame, NULLHANDLE);
    WinDestroyWindow(frame);
}

TEST_F(LoadDlg, TabAndShiftTabVisitVisibleEnabledTabStopsInTemplateOrder)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kTabDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    const HWND client = WinWindowFromID(frame, FID_CLIENT);
    const HWND a = WinWindowFromID(client, 1), c = WinWindowFromID(client, 3), d = WinWindowFromID(client, 4);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a) << "the first tab stop";
    // The frame's inside, 100 x 70 units, is the client's, inside the border the flags ask for.
    EXPECT_EQ(Place(client), (std::vector<LONG>{4, 4, 175, 131}));
    struct Step {
        USHORT vk;
        bool shift;
        HWND then;
    };
    // B is no tab stop, C is disabled, E is hidden; the order wraps at both ends.
    const Step steps[] = {{VK_TAB, false, d}, {VK_TAB, false, a}, {VK_TAB, true, d},
                          {VK_BACKTAB, false, a}, {VK_BACKTAB, false, d}};
    for (const Step& s : steps) {
        Tab(s.vk, s.shift);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), s.then) << "vk " << s.vk << " shift " << s.shift;
    }
    // The focus is on d after the last step, so one back-tab reaches C now that it is enabled;
    // before, the same key went from d to a.
    WinEnableWindow(c, TRUE);
    Tab(VK_BACKTAB);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c) << "enabled, C is a tab stop again";
    WinDestroyWindow(frame);
}

TEST_F(LoadDlg, FocusItemAndDialogProcedure)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, DialogProc, 0, kTabDialogFocusD, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    const HWND client = WinWindowFromID(frame, FID_CLIENT);
    const HWND a = WinWindowFromID(client, 1), d = WinWindowFromID(client, 4);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"dlgproc initdlg " + Hex(d)}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), d) << "the template's focus item";
    Tab(VK_TAB);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a) << "the dialog procedure leaves Tab to WinDefDlgProc";
    // The frame still does a frame's work behind the dialog procedure.
    WinSetWindowText(frame, const_cast<PSZ>("Renamed"));
    char text[32];
    WinQueryWindowText(WinWindowFromID(frame, FID_TITLEBAR), sizeof text, text);
    EXPECT_STREQ(text, "Renamed");
    WinDestroyWindow(frame);

    // A dialog procedure that answers TRUE has given the focus itself.
    g_dlgproc_takes_focus = true;
    const HWND second = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, DialogProc, 0, kTabDialogId, nullptr);
    ASSERT_NE(second, NULLHANDLE);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), NULLHANDLE);
    WinDestroyWindow(second);
}

TEST_F(LoadDlg, PresentationParametersAndControlDataReachTheWindow)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kTabDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    EXPECT_EQ(g_client_data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // PRESPARAMS: cb 12, then PP_BACKGROUNDCOLOR, 4 bytes, 0x00336699.
    ASSERT_EQ(g_client_pres.size(), 16u);
    ULONG words[4];
    std::memcpy(words, g_client_pres.data(), sizeof words);
    EXPECT_EQ(words[0], 12u);
    EXPECT_EQ(words[1], static_cast<ULONG>(PP_BACKGROUNDCOLOR));
    EXPECT_EQ(words[2], 4u);
    EXPECT_EQ(words[3], kClientPresColour);
    WinDestroyWindow(frame);
}

TEST_F(LoadDlg, AMenuItemReadsNoMoreControlDataThanTheTemplateHolds)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kMenuDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    const HWND menu = WinWindowFromID(frame, FID_MENU);
    ASSERT_NE(menu, NULLHANDLE);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)), 1) << "the viewer's File";
    WinDestroyWindow(frame);

    // Ten bytes that claim a megabyte: refused as they are, nothing past them read.
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kMenuOverrunDialogId, nullptr), NULLHANDLE);
    EXPECT_EQ(WindowCount(), 0u);
}

bool AnyWindowWaitsForPaint()
{
    return pm::win::Registry().Read([](const pm::win::WindowTree& tree) {
        for (const auto& [hwnd, w] : tree.windows())
            if (w->invalid && tree.IsVisible(hwnd))
                return true;
        return false;
    });
}

// The template's 64 KB of nested buttons are made, painted and destroyed at a cost linear in their
// number (before, every paint asked every waiting window for its depth: minutes of work).
TEST_F(LoadDlg, ADialogNestedAsDeepAsATemplateHoldsPaintsAndGoes)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kDeepDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    ASSERT_EQ(WindowCount(), static_cast<std::size_t>(kDeepDialogLevels) + 1);
    HWND deepest = frame;
    for (int id = 1; id <= kDeepDialogLevels; ++id)
        deepest = WinWindowFromID(deepest, static_cast<USHORT>(id));
    ASSERT_NE(deepest, NULLHANDLE);
    EXPECT_TRUE(WinIsWindowVisible(deepest));
    QMSG qmsg;
    while (AnyWindowWaitsForPaint() && WinGetMsg(hab_, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab_, &qmsg);
    EXPECT_FALSE(AnyWindowWaitsForPaint());
    EXPECT_TRUE(WinDestroyWindow(frame));
    EXPECT_EQ(WindowCount(), 0u);
}

// Windows far out, huge or of negative size paint without a word from the drawing library.
TEST_F(LoadDlg, DialogsAtTheEndsOfTheCoordinatesPaintQuietly)
{
    for (const FarCase& c : kFarCases) {
        SCOPED_TRACE(c.id);
        testing::internal::CaptureStderr();
        const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, c.id, nullptr);
        QMSG qmsg;
        while (frame && AnyWindowWaitsForPaint() && WinGetMsg(hab_, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab_, &qmsg);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(frame, NULLHANDLE);
        EXPECT_FALSE(AnyWindowWaitsForPaint());
        EXPECT_TRUE(WinDestroyWindow(frame));
    }
    EXPECT_EQ(WindowCount(), 0u);
}

TEST_F(LoadDlg, FromALoadedModuleWhileItIsLoaded)
{
    HMODULE hmod = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, const_cast<PSZ>("PMDLGRES"), &hmod), 0);
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmod, kTabDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    EXPECT_NE(WinWindowFromID(WinWindowFromID(frame, FID_CLIENT), 4), NULLHANDLE);
    // The dialog goes before the module is freed, so the final count of 0 speaks for the failed
    // loads alone.
    WinDestroyWindow(frame);
    // The program's own dialog 256 is not among the module's resources.
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmod, 256, nullptr), NULLHANDLE);
    EXPECT_EQ(DosFreeModule(hmod), 0);
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmod, kTabDialogId, nullptr), NULLHANDLE)
        << "a freed module's handle finds nothing";
    EXPECT_EQ(WindowCount(), 0u);
}

TEST_F(LoadDlg, TextsComeInTheSystemsCodePage)
{
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, kCodePageDialogId, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    EXPECT_FALSE(WinIsWindowVisible(frame)) << "the template's frame is not WS_VISIBLE";
    char text[16];
    WinQueryWindowText(WinWindowFromID(frame, 9), sizeof text, text);
    // The bytes are spelled as escapes, so the comparison does not depend on the encoding of this
    // source.
    EXPECT_STREQ(text, "1\xBD\xB0?");
    WinDestroyWindow(frame);
}

} // namespace
