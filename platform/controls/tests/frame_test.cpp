// The frame in one process on a headless desktop: which frame controls a set of flags makes and
// where they go, WinCreateStdWindow, the system commands, the icon and the client's background.
#include "frame.h"
#include "frame_layout.h"
#include "in_process.h"
#include "menu.h"
#include "pixel_buffer.h"
#include "window_place.h"
#include "window_registry.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

namespace {

using pm::controls::FrameParts;
using pm::test::Place;
using pm::test::PlaceOf;
using pm::controls::LayOut;
using pm::controls::PartsOf;

using pm::test::Heard;

// The client's answer to WM_ERASEBACKGROUND. SetUp restores both this and g_paint_red.
bool g_erase = true;
bool g_paint_red = false; // the client paints itself red instead of leaving its area alone

MRESULT EXPENTRY ClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        Heard().Add("create");
        return nullptr;
    case WM_SIZE:
        Heard().Add("size " + std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp2))) + "x" +
                        std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp2))));
        return nullptr;
    case WM_CLOSE:
        Heard().Add("close");
        return nullptr;
    case WM_COMMAND:
        Heard().Add("command " + std::to_string(SHORT1FROMMP(mp1)));
        return nullptr;
    case WM_VSCROLL:
    case WM_HSCROLL:
        Heard().Add(std::string(msg == WM_VSCROLL ? "vscroll " : "hscroll ") + std::to_string(SHORT1FROMMP(mp1)) +
                        " " + std::to_string(SHORT2FROMMP(mp2)) + " " +
                        std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp2))));
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(g_erase);
    case WM_PAINT:
        if (g_paint_red) {
            const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
            cairo_t* cr = PmPaintContext(hps);
            cairo_set_source_rgb(cr, 1, 0, 0);
            cairo_paint(cr);
            WinEndPaint(hps);
            return nullptr;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}


std::string ClassOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->class_name : std::string("none");
    });
}

class Frames : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        g_erase = true;
        g_paint_red = false;
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("FrameTestClient"), ClientProc, 0, 0));
    }
    HWND Std(ULONG flags, ULONG style, HWND* client, PSZ title = const_cast<PSZ>("Test"))
    {
        return WinCreateStdWindow(HWND_DESKTOP, style, &flags, const_cast<PSZ>("FrameTestClient"), title, 0, 0, 1,
                                  client);
    }
};

// Pure arithmetic on the flags, without windows. The rectangles are edges counted from the frame's
// lower-left corner.
TEST(FrameLayout, PartsAndPlacesFollowTheFlags)
{
    struct Case {
        const char* name;
        ULONG flags, style;
        LONG cx, cy;
        RECTL sysmenu, titlebar, minmax, menu, client;
    };
    // A part the flags do not ask for is expected as an all-zero rectangle.
    const RECTL none{};
    // With a border of 4 and a title row of 20, a frame 200 high has its row from 176 to 196. One
    // button takes 20 pixels at the right end (276 to 296), two take 40 (256 to 296), and an
    // action bar takes the 21 below the row (155 to 176). In the last case, 30 x 16 leaves 22 x 8
    // inside the border: the system menu and the button become 8 wide, the title gets the 6
    // between them, and the client has no height.
    const Case cases[] = {
        {"control window: title, system menu, minimise, dialog border", 0x4813, FS_DLGBORDER, 300, 200,
         {4, 176, 24, 196}, {24, 176, 276, 196}, {276, 176, 296, 196}, none, {4, 4, 296, 176}},
        {"viewer: sizing border, both buttons, action bar", 0x0C3F, 0, 300, 200,
         {4, 176, 24, 196}, {24, 176, 256, 196}, {256, 176, 296, 196}, {4, 155, 296, 176}, {4, 4, 296, 155}},
        {"nothing: the client is the whole frame", 0, 0, 300, 200, none, none, none, none, {0, 0, 300, 200}},
        {"a title bar and a thin border", FCF_TITLEBAR | FCF_BORDER, 0, 300, 200,
         none, {1, 179, 299, 199}, none, none, {1, 1, 299, 179}},
        {"the sizing border wins over the dialog border", FCF_SIZEBORDER | FCF_DLGBORDER | FCF_MAXBUTTON, 0, 100, 60,
         none, none, {76, 36, 96, 56}, none, {4, 4, 96, 36}},
        {"too small for its title row: parts shrink, none turns negative", 0x4813, FS_DLGBORDER, 30, 16,
         {4, 4, 12, 12}, {12, 4, 18, 12}, {18, 4, 26, 12}, none, {4, 4, 26, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two steps, as in real use: the flags and the style first decide which parts exist, then
        // the size decides where they go.
        const FrameParts parts = PartsOf(c.flags, c.style);
        const auto r = LayOut(parts, c.cx, c.cy);
        const auto same = [](const RECTL& a, const RECTL& b) {
            return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
        };
        EXPECT_TRUE(same(r.sysmenu, c.sysmenu)) << "system menu";
        EXPECT_TRUE(same(r.titlebar, c.titlebar)) << "title bar";
        EXPECT_TRUE(same(r.minmax, c.minmax)) << "min/max";
        EXPECT_TRUE(same(r.menu, c.menu)) << "menu";
        EXPECT_TRUE(same(r.client, c.client)) << "client " << r.client.xLeft << "," << r.client.yBottom << ","
                                              << r.client.xRight << "," << r.client.yTop;
    }
}

// The bars are 16 thick and lie inside the border, so they take their space from the client and
// not from the title row or the action bar.
TEST(FrameLayout, ScrollBarsTakeTheClientsRightAndBottomEdges)
{
    struct Case {
        const char* name;
        ULONG flags;
        LONG cx, cy;
        RECTL vscroll, hscroll, client;
    };
    const RECTL none{};
    constexpr ULONG kTitled = FCF_TITLEBAR | FCF_SIZEBORDER;
    // For both bars in 300 x 200, the vertical one starts at 296 - 16 = 280 and ends 16 above the
    // inner bottom edge, at 20; the horizontal one stops at 280. That leaves the 16 x 16 corner to
    // neither. In the 10 x 12 case each bar's thickness takes all there is, so the client is an
    // empty rectangle at (0, 12).
    const Case cases[] = {
        {"both: the corner between them is neither's", kTitled | FCF_VERTSCROLL | FCF_HORZSCROLL, 300, 200,
         {280, 20, 296, 176}, {4, 4, 280, 20}, {4, 20, 280, 176}},
        {"vertical only: the whole height beside the client", kTitled | FCF_VERTSCROLL, 300, 200,
         {280, 4, 296, 176}, none, {4, 4, 280, 176}},
        {"horizontal only: the whole width below the client", kTitled | FCF_HORZSCROLL, 300, 200,
         none, {4, 4, 296, 20}, {4, 20, 296, 176}},
        {"below the action bar", 0x0C3F | FCF_VERTSCROLL | FCF_HORZSCROLL, 300, 200,
         {280, 20, 296, 155}, {4, 4, 280, 20}, {4, 20, 280, 155}},
        {"too small for its bars: they shrink, none turns negative", FCF_VERTSCROLL | FCF_HORZSCROLL, 10, 12,
         {0, 12, 10, 12}, {0, 0, 0, 12}, {0, 12, 0, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = LayOut(PartsOf(c.flags, 0), c.cx, c.cy);
        // As text, one failed comparison shows all four edges at once.
        const auto text = [](const RECTL& a) {
            return std::to_string(a.xLeft) + "," + std::to_string(a.yBottom) + "," + std::to_string(a.xRight) + "," +
                   std::to_string(a.yTop);
        };
        EXPECT_EQ(text(r.vscroll), text(c.vscroll)) << "vertical bar";
        EXPECT_EQ(text(r.hscroll), text(c.hscroll)) << "horizontal bar";
        EXPECT_EQ(text(r.client), text(c.client)) << "client";
    }
}

// Checks which edges a point on the border stands for, and which pointer goes with them.
TEST(FrameLayout, SizingBorderEdgesAndTheirPointers)
{
    using namespace pm::controls;
    const FrameParts sizable = PartsOf(FCF_SIZEBORDER, 0), dialog = PartsOf(0, FS_DLGBORDER);
    struct Case {
        LONG x, y;
        unsigned edges;
        SHORT pointer;
    };
    // A corner reaches further along the border than the border is thick: (10, 199) is 10 pixels
    // from the left side and still counts as left and top, and so does (1, 190), 9 below the top
    // row. The points (150, 100) and (-1, 100) lie inside and outside the border and give no edge.
    const Case cases[] = {
        {0, 100, kEdgeLeft, SPTR_SIZEWE},          {299, 100, kEdgeRight, SPTR_SIZEWE},
        {150, 0, kEdgeBottom, SPTR_SIZENS},        {150, 199, kEdgeTop, SPTR_SIZENS},
        {0, 0, kEdgeLeft | kEdgeBottom, SPTR_SIZENESW}, {10, 199, kEdgeLeft | kEdgeTop, SPTR_SIZENWSE},
        {299, 5, kEdgeRight | kEdgeBottom, SPTR_SIZENWSE}, {1, 190, kEdgeLeft | kEdgeTop, SPTR_SIZENWSE},
        {150, 100, 0, SPTR_ARROW},                 {-1, 100, 0, SPTR_ARROW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(EdgesAt(sizable, 300, 200, c.x, c.y), c.edges);
        // Asked with the expected edges, not with the result of EdgesAt, so a mistake in one
        // function does not hide or cause a failure in the other.
        EXPECT_EQ(PointerForEdges(c.edges), c.pointer);
        EXPECT_EQ(EdgesAt(dialog, 300, 200, c.x, c.y), 0u) << "a dialog border does not size";
    }
}

TEST_F(Frames, ControlsExistAsTheFlagsSayAndTheClientFillsTheRest)
{
    HWND client = 0;
    const HWND frame = Std(0x4813, WS_VISIBLE | FS_DLGBORDER, &client);
    ASSERT_TRUE(frame && client);
    EXPECT_EQ(Heard().Lines().front(), "create") << "the client's WM_CREATE comes before WinCreateStdWindow returns";
    EXPECT_EQ(ClassOf(WinWindowFromID(frame, FID_SYSMENU)), "#4");
    EXPECT_EQ(ClassOf(WinWindowFromID(frame, FID_TITLEBAR)), "#9");
    EXPECT_EQ(ClassOf(WinWindowFromID(frame, FID_MINMAX)), "#minmax");
    EXPECT_EQ(WinWindowFromID(frame, FID_MENU), NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
    EXPECT_EQ(ClassOf(frame), "#1");
    EXPECT_TRUE(WinIsWindowVisible(client));

    Heard().Clear();
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 10, 20, 300, 200, SWP_MOVE | SWP_SIZE));
    EXPECT_EQ(PlaceOf(client), (Place{4, 4, 292, 172}));
    EXPECT_EQ(PlaceOf(WinWindowFromID(frame, FID_TITLEBAR)), (Place{24, 176, 252, 20}));
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"size 292x172"})) << "WM_SIZE reaches the client";

    // An action bar added later takes its row below the title when the frame is formatted.
    const HWND bar = WinCreateWindow(frame, const_cast<PSZ>("FrameTestClient"), nullptr, WS_VISIBLE, 0, 0, 0, 0, frame,
                                     HWND_TOP, FID_MENU, nullptr, nullptr);
    pm::controls::FormatFrame(frame);
    EXPECT_EQ(PlaceOf(bar), (Place{4, 155, 292, 21}));
    EXPECT_EQ(PlaceOf(client), (Place{4, 4, 292, 151}));

    // The title bar shows the frame's text.
    WinSetWindowText(frame, const_cast<PSZ>("Generic Hook"));
    char text[64];
    WinQueryWindowText(WinWindowFromID(frame, FID_TITLEBAR), sizeof text, text);
    EXPECT_STREQ(text, "Generic Hook");
}

TEST_F(Frames, ScrollBarsAreMadeForTheirFlagsAndTheirCommandsReachTheClient)
{
    HWND client = 0;
    const HWND frame = Std(FCF_TITLEBAR | FCF_SIZEBORDER | FCF_VERTSCROLL | FCF_HORZSCROLL, WS_VISIBLE, &client);
    ASSERT_TRUE(frame && client);
    const HWND v = WinWindowFromID(frame, FID_VERTSCROLL), h = WinWindowFromID(frame, FID_HORZSCROLL);
    EXPECT_EQ(ClassOf(v), "#8");
    EXPECT_EQ(ClassOf(h), "#8");
    EXPECT_EQ(WinQueryWindow(v, QW_OWNER, FALSE), frame);
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 10, 20, 300, 200, SWP_MOVE | SWP_SIZE));
    EXPECT_EQ(PlaceOf(v), (Place{280, 20, 16, 156}));
    EXPECT_EQ(PlaceOf(h), (Place{4, 4, 276, 16}));
    EXPECT_EQ(PlaceOf(client), (Place{4, 20, 276, 156}));
    // Sized again, the bars follow the edges.
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 0, 0, 200, 150, SWP_SIZE));
    EXPECT_EQ(PlaceOf(v), (Place{180, 20, 16, 106}));
    EXPECT_EQ(PlaceOf(h), (Place{4, 4, 176, 16}));

    // A bar's command goes to its owner, the frame, which hands it to the client as it came.
    Heard().Clear();
    WinSendMsg(v, SBM_SETSCROLLBAR, MPFROMSHORT(3), MPFROM2SHORT(0, 10));
    WinSendMsg(v, WM_BUTTON1DOWN, MPFROM2SHORT(8, 105), nullptr); // the upper arrow
    WinSendMsg(v, WM_BUTTON1UP, MPFROM2SHORT(8, 105), nullptr);
    WinSendMsg(h, SBM_SETSCROLLBAR, MPFROMSHORT(3), MPFROM2SHORT(0, 10));
    WinSendMsg(h, WM_BUTTON1DOWN, MPFROM2SHORT(170, 8), nullptr); // the right arrow
    WinSendMsg(h, WM_BUTTON1UP, MPFROM2SHORT(170, 8), nullptr);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"vscroll 32774 1 3", "vscroll 32774 7 3", "hscroll 32775 2 3",
                                               "hscroll 32775 7 3"}));

    // Without the flags, no bars.
    const HWND plain = Std(FCF_TITLEBAR, WS_VISIBLE, &client);
    EXPECT_EQ(WinWindowFromID(plain, FID_VERTSCROLL), NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(plain, FID_HORZSCROLL), NULLHANDLE);
}

TEST_F(Frames, StdWindowLoadsTheMenuOfItsResourceId)
{
    HWND client = 0;
    const HWND frame = Std(0x0C3F, WS_VISIBLE, &client); // the viewer's flags, FCF_MENU among them
    ASSERT_TRUE(frame && client);
    const HWND bar = WinWindowFromID(frame, FID_MENU);
    EXPECT_EQ(ClassOf(bar), "#4");
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 10, 20, 300, 200, SWP_MOVE | SWP_SIZE));
    EXPECT_EQ(PlaceOf(bar), (Place{4, 155, 292, 21})) << "below the title row, across the frame";
    EXPECT_EQ(PlaceOf(client), (Place{4, 4, 292, 151}));

    // The menu's commands reach the client through the frame.
    Heard().Clear();
    EXPECT_EQ(pm::menu::ChooseByTexts(frame, {"File", "Open..."}), pm::menu::Choice::kChosen);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"command 2"}));

    // No menu of that id: no frame at all.
    const auto before = pm::win::Registry().Read([](const pm::win::WindowTree& t) { return t.windows().size(); });
    ULONG flags = 0x0C3F;
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, const_cast<PSZ>("FrameTestClient"), nullptr, 0, 0,
                                 77, &client),
              NULLHANDLE);
    EXPECT_EQ(pm::win::Registry().Read([](const pm::win::WindowTree& t) { return t.windows().size(); }), before);
}

TEST_F(Frames, StdWindowNamesAnUntitledFrameAfterTheProgramAndFailsWhole)
{
    HWND client = 0;
    const HWND frame = Std(FCF_TITLEBAR, 0, &client, nullptr);
    ASSERT_TRUE(frame);
    char text[64];
    WinQueryWindowText(frame, sizeof text, text);
    EXPECT_STREQ(text, program_invocation_short_name);
    EXPECT_FALSE(WinIsWindowVisible(frame)) << "style 0: created hidden";

    const auto before = pm::win::Registry().Read([](const pm::win::WindowTree& t) { return t.windows().size(); });
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU;
    // A value that is no result of the call, so that the check below proves the handle is set to
    // null on failure and not just left alone.
    client = 123;
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, const_cast<PSZ>("NoSuchClass"), nullptr, 0, 0, 1,
                                 &client),
              NULLHANDLE);
    EXPECT_EQ(client, NULLHANDLE);
    EXPECT_EQ(pm::win::Registry().Read([](const pm::win::WindowTree& t) { return t.windows().size(); }), before)
        << "a client that cannot be made leaves no frame behind";
}

TEST_F(Frames, SystemCommandsCloseMinimiseMaximiseAndRestore)
{
    HWND client = 0;
    const HWND frame = Std(0x0C3F, WS_VISIBLE, &client);
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE));
    Heard().Clear();

    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_MAXIMIZE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    // The desktop of the fixture is 640x480; the border lies just outside it.
    EXPECT_EQ(PlaceOf(frame), (Place{-4, -4, 648, 488}));
    EXPECT_TRUE(pm::win::StyleOf(frame) & WS_MAXIMIZED);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"size 640x439"})) << "inside the title row and the action bar";

    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_MINIMIZE), nullptr);
    const Place icon = PlaceOf(frame);
    EXPECT_LT(icon.cx, 100);
    EXPECT_EQ(icon.y, 8) << "on the screen's bottom edge";
    EXPECT_TRUE(pm::win::StyleOf(frame) & WS_MINIMIZED);
    EXPECT_FALSE(WinIsWindowVisible(client)) << "only the icon shows";

    // Restoring a frame minimised from maximised maximises it again; a second restore is normal.
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_RESTORE), nullptr);
    EXPECT_EQ(PlaceOf(frame), (Place{-4, -4, 648, 488}));
    EXPECT_TRUE(WinIsWindowVisible(client));
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_RESTORE), nullptr);
    EXPECT_EQ(PlaceOf(frame), (Place{50, 60, 300, 200}));
    EXPECT_EQ(PlaceOf(client), (Place{4, 4, 292, 151}));
    EXPECT_EQ(pm::win::StyleOf(frame) & (WS_MINIMIZED | WS_MAXIMIZED), 0u);

    Heard().Clear();
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), nullptr);
    EXPECT_TRUE(Heard().Lines().empty()) << "WM_CLOSE is posted, not sent";
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"close"}));
    EXPECT_TRUE(WinIsWindow(hab_, frame)) << "closing is the client's to decide";
}

TEST_F(Frames, MoveAndSizeByTheKeyboard)
{
    HWND client = 0;
    const HWND frame = Std(0x0C3B, WS_VISIBLE, &client);
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE));
    WinSetFocus(HWND_DESKTOP, client);
    const auto key = [&](USHORT vk) {
        WinSendMsg(WinQueryFocus(HWND_DESKTOP), WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, vk));
    };
    // A frame given the focus hands it to its client.
    WinSetFocus(HWND_DESKTOP, frame);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
    // Move: each arrow 8 pixels; Enter keeps the place and gives the focus back.
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_MOVE), nullptr);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), frame) << "the frame keeps the keys while it moves";
    key(VK_RIGHT);
    key(VK_RIGHT);
    key(VK_DOWN);
    key(VK_ENTER);
    EXPECT_EQ(PlaceOf(frame), (Place{66, 52, 300, 200}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
    // Size: the top-left corner stays; Esc goes back to where it started.
    Heard().Clear();
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_SIZE), nullptr);
    key(VK_RIGHT);
    key(VK_DOWN);
    EXPECT_EQ(PlaceOf(frame), (Place{66, 44, 308, 208}));
    EXPECT_EQ(Heard().Lines().back(), "size 300x180");
    key(VK_ESC);
    EXPECT_EQ(PlaceOf(frame), (Place{66, 52, 300, 200}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
}

TEST_F(Frames, ThePointerShowsHowTheBorderUnderItSizes)
{
    HWND client = 0;
    const HWND sizable = Std(0x0C3B, WS_VISIBLE, &client);
    // This call overwrites client, so the client row in the cases below is the dialog frame's.
    const HWND dialog = Std(0x4813, WS_VISIBLE | FS_DLGBORDER, &client);
    for (HWND f : {sizable, dialog})
        ASSERT_TRUE(WinSetWindowPos(f, NULLHANDLE, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE));
    const auto sys = [](SHORT id) { return WinQuerySysPointer(HWND_DESKTOP, id, FALSE); };
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), sys(SPTR_ARROW));
    struct Case {
        HWND window;
        SHORT x, y;
        SHORT pointer;
    };
    // The pointer stays as the last message set it, so the order matters: the client row comes
    // right after a sizing pointer and shows that it is put back to the arrow.
    const Case cases[] = {
        {sizable, 0, 100, SPTR_SIZEWE},   {sizable, 150, 199, SPTR_SIZENS}, {sizable, 299, 0, SPTR_SIZENWSE},
        {sizable, 2, 198, SPTR_SIZENWSE}, {client, 20, 20, SPTR_ARROW},     {dialog, 0, 100, SPTR_ARROW},
    };
    for (const Case& c : cases) {
        WinSendMsg(c.window, WM_MOUSEMOVE, MPFROM2SHORT(c.x, c.y), nullptr);
        EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), sys(c.pointer)) << c.x << "," << c.y;
    }
    EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 12345)) << "no pointer";
}

TEST_F(Frames, SysMenuCommandOpensTheSystemMenuAndItsCloseClosesTheClient)
{
    HWND client = 0;
    const HWND frame = Std(0x4813, WS_VISIBLE | FS_DLGBORDER, &client);
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE));
    const auto open_pulldowns = [] {
        return pm::win::Registry().Read([](const pm::win::WindowTree& tree) {
            int n = 0;
            for (auto& [hwnd, w] : tree.windows())
                n += w->IsTop() && w->class_name == "#4" && (w->style & WS_VISIBLE);
            return n;
        });
    };
    EXPECT_EQ(open_pulldowns(), 0);
    WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_SYSMENU), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
    EXPECT_EQ(open_pulldowns(), 1) << "the system menu's pull-down is shown";
    WinSendMsg(WinWindowFromID(frame, FID_SYSMENU), MM_ENDMENUMODE, nullptr, nullptr);
    Heard().Clear();
    EXPECT_EQ(pm::menu::ChooseByTexts(frame, {"Close"}), pm::menu::Choice::kChosen);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"close"}));
}

TEST_F(Frames, CommandsThatDoNotApplyDoNothing)
{
    HWND client = 0;
    const HWND frame = Std(0x4813, WS_VISIBLE | FS_DLGBORDER, &client);
    ASSERT_TRUE(WinSetWindowPos(frame, NULLHANDLE, 50, 60, 300, 200, SWP_MOVE | SWP_SIZE));
    // This frame has no maximise button, is already in its normal state and has no sizing border;
    // the last value is no command it knows. Each one must leave the place and the state bits
    // alone.
    for (USHORT command : {USHORT(SC_MAXIMIZE), USHORT(SC_RESTORE), USHORT(SC_SIZE), USHORT(0x1234)}) {
        WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(command), nullptr);
        EXPECT_EQ(PlaceOf(frame), (Place{50, 60, 300, 200})) << command;
        EXPECT_EQ(pm::win::StyleOf(frame) & (WS_MINIMIZED | WS_MAXIMIZED), 0u) << command;
    }
}

// The key is offered to a window two levels below the frame, which must pass the question up until
// the frame recognises it.
TEST_F(Frames, AltF4IsTheFramesCloseWhereverTheFocusIs)
{
    HWND client = 0;
    const HWND frame = Std(FCF_TITLEBAR | FCF_SYSMENU, WS_VISIBLE, &client);
    const HWND inner = WinCreateWindow(client, const_cast<PSZ>("FrameTestClient"), nullptr, WS_VISIBLE, 0, 0, 10, 10,
                                       client, HWND_TOP, 7, nullptr, nullptr);
    struct Case {
        USHORT fs, ch, vk;
        bool translated;
        USHORT command;
    };
    // Only a press of F4 with Alt and without Ctrl counts. A release, F4 alone and other Alt keys
    // must come back untranslated.
    const Case cases[] = {
        {KC_VIRTUALKEY | KC_ALT, 0, VK_F4, true, SC_CLOSE},
        {KC_VIRTUALKEY | KC_ALT | KC_KEYUP, 0, VK_F4, false, 0},
        {KC_VIRTUALKEY, 0, VK_F4, false, 0},
        {KC_VIRTUALKEY | KC_ALT | KC_CTRL, 0, VK_F4, false, 0},
        {KC_CHAR | KC_VIRTUALKEY | KC_ALT, ' ', VK_SPACE, false, 0}, // the system menu's own key
        {KC_CHAR | KC_ALT, 'x', 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fs) + " " + std::to_string(c.vk));
        // Built anew for each case, because a translation rewrites the message in place: window,
        // message and both parameters.
        QMSG q{inner, WM_CHAR, MPFROMSHORT(c.fs), MPFROM2SHORT(c.ch, c.vk), 0, {0, 0}};
        // A result other than null means the key was translated; q then holds the command for the
        // frame in place of the key.
        const bool done = WinSendMsg(inner, WM_TRANSLATEACCEL, &q, nullptr) != nullptr;
        EXPECT_EQ(done, c.translated);
        if (c.translated) {
            EXPECT_EQ(q.hwnd, frame);
            EXPECT_EQ(q.msg, WM_SYSCOMMAND);
            EXPECT_EQ(SHORT1FROMMP(q.mp1), c.command);
            EXPECT_EQ(SHORT1FROMMP(q.mp2), CMDSRC_ACCELERATOR);
        } else {
            EXPECT_EQ(q.msg, WM_CHAR);
        }
    }
}

TEST_F(Frames, IconIsKeptAndTheClientBackgroundErasedOnlyWhenAsked)
{
    const HPOINTER app = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
    for (bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "client answers TRUE" : "client answers FALSE");
        g_erase = erase;
        HWND client = 0;
        const HWND frame = Std(FCF_TITLEBAR | FCF_ICON, FS_DLGBORDER, &client);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(frame, WM_QUERYICON, nullptr, nullptr)), 0u);
        EXPECT_TRUE(WinSendMsg(frame, WM_SETICON, MPFROMLONG(app), nullptr));
        EXPECT_EQ(LONGFROMMR(WinSendMsg(frame, WM_QUERYICON, nullptr, nullptr)), app);
        // A pixel in the middle of the client, read from the frame's buffer (top row first).
        const auto middle = [&] {
            return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) -> unsigned {
                auto w = tree.Find(frame);
                if (!w || !w->pixels)
                    return 0xDEAD;
                cairo_surface_t* s = w->pixels->surface();
                cairo_surface_flush(s);
                const auto* row = cairo_image_surface_get_data(s) + 60 * cairo_image_surface_get_stride(s);
                return reinterpret_cast<const uint32_t*>(row)[100] & 0xFFFFFF;
            });
        };
        g_paint_red = true;
        WinSetWindowPos(frame, NULLHANDLE, 0, 0, 200, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        RunUntilIdle();
        EXPECT_EQ(middle(), 0xFF0000u);
        // Painted again by default processing, which draws nothing: only the frame's erase changes it.
        g_paint_red = false;
        WinInvalidateRect(client, nullptr, FALSE);
        RunUntilIdle();
        EXPECT_EQ(middle(), erase ? 0xFFFFFFu : 0xFF0000u);
        WinDestroyWindow(frame);
    }
}

} // namespace
