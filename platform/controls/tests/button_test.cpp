// WC_BUTTON in one process on a headless desktop: what presses, releases, Space and BM_CLICK do
// to check boxes and push buttons, what their owner hears, the capture, and the check messages.
#include "in_process.h"
#include "pixel_buffer.h"
#include "window_registry.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pm::test::Heard;

MRESULT EXPENTRY OwnerProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CONTROL:
        Heard().Add("control " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT2FROMMP(mp1)));
        return nullptr;
    case WM_COMMAND:
        Heard().Add("command " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT1FROMMP(mp2)) +
                          " " + std::to_string(SHORT2FROMMP(mp2)));
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

enum class Do { kDownIn, kMoveOut, kMoveIn, kUpIn, kUpOut, kSpaceDown, kSpaceUp, kClick };

class Buttons : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("ButtonOwner"), OwnerProc, 0, 0));
        owner_ = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("ButtonOwner"), const_cast<PSZ>("Owner"), WS_VISIBLE,
                                 10, 10, 300, 200, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(owner_, NULLHANDLE);
    }
    void TearDown() override
    {
        WinDestroyWindow(owner_);
        InProcess::TearDown();
    }
    HWND Make(ULONG style)
    {
        return WinCreateWindow(owner_, WC_BUTTON, const_cast<PSZ>("~Option"), WS_VISIBLE | style, 10, 10, 120, 20,
                               owner_, HWND_TOP, 7, nullptr, nullptr);
    }
    static void Act(HWND b, Do what)
    {
        const USHORT space = KC_VIRTUALKEY | KC_CHAR | KC_SCANCODE;
        switch (what) {
        case Do::kDownIn: WinSendMsg(b, WM_BUTTON1DOWN, MPFROM2SHORT(5, 5), nullptr); break;
        case Do::kMoveOut: WinSendMsg(b, WM_MOUSEMOVE, MPFROM2SHORT(200, 5), nullptr); break;
        case Do::kMoveIn: WinSendMsg(b, WM_MOUSEMOVE, MPFROM2SHORT(6, 6), nullptr); break;
        case Do::kUpIn: WinSendMsg(b, WM_BUTTON1UP, MPFROM2SHORT(6, 6), nullptr); break;
        // Captured, the release arrives in the button's coordinates though it lies outside.
        case Do::kUpOut: WinSendMsg(b, WM_BUTTON1UP, MPFROM2SHORT(static_cast<USHORT>(-3), 40), nullptr); break;
        case Do::kSpaceDown: WinSendMsg(b, WM_CHAR, MPFROMSHORT(space), MPFROM2SHORT(' ', VK_SPACE)); break;
        case Do::kSpaceUp: WinSendMsg(b, WM_CHAR, MPFROMSHORT(space | KC_KEYUP), MPFROM2SHORT(' ', VK_SPACE)); break;
        case Do::kClick: WinSendMsg(b, BM_CLICK, nullptr, nullptr); break;
        }
    }
    // 0xRRGGBB of the owner's buffer at a point of its own coordinates (lower-left origin).
    unsigned Pixel(LONG x, LONG y)
    {
        return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) -> unsigned {
            auto w = tree.Find(owner_);
            if (!w || !w->pixels)
                return 0xDEAD;
            cairo_surface_t* s = w->pixels->surface();
            cairo_surface_flush(s);
            const auto* row = cairo_image_surface_get_data(s) + (w->cy - 1 - y) * cairo_image_surface_get_stride(s);
            std::uint32_t px;
            std::memcpy(&px, row + x * 4, 4);
            return px & 0xFFFFFF;
        });
    }
    HWND owner_ = 0;
};

TEST_F(Buttons, PressReleaseSpaceAndClickAct)
{
    using enum Do;
    const std::string box = "control 7 1";
    struct Case {
        const char* what;
        ULONG style;
        std::vector<Do> actions;
        USHORT check;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"auto check box: press and release inside", BS_AUTOCHECKBOX, {kDownIn, kUpIn}, 1, {box}},
        {"auto check box: released outside", BS_AUTOCHECKBOX, {kDownIn, kMoveOut, kUpOut}, 0, {}},
        {"auto check box: out and back in", BS_AUTOCHECKBOX, {kDownIn, kMoveOut, kMoveIn, kUpIn}, 1, {box}},
        {"auto check box: a release without a press", BS_AUTOCHECKBOX, {kUpIn}, 0, {}},
        {"auto check box: twice", BS_AUTOCHECKBOX, {kDownIn, kUpIn, kDownIn, kUpIn}, 0, {box, box}},
        {"auto check box: Space", BS_AUTOCHECKBOX, {kSpaceDown, kSpaceUp}, 1, {box}},
        {"auto check box: Space pressed, not released", BS_AUTOCHECKBOX, {kSpaceDown}, 0, {}},
        {"auto check box: BM_CLICK", BS_AUTOCHECKBOX, {kClick}, 1, {box}},
        {"check box: the owner decides", BS_CHECKBOX, {kDownIn, kUpIn, kSpaceDown, kSpaceUp}, 0, {box, box}},
        {"auto three states", BS_AUTO3STATE, {kClick, kClick}, 2, {box, box}},
        {"auto three states round", BS_AUTO3STATE, {kClick, kClick, kClick}, 0, {box, box, box}},
        {"disabled: nothing", BS_AUTOCHECKBOX | WS_DISABLED, {kDownIn, kUpIn, kSpaceDown, kSpaceUp, kClick}, 0, {}},
        {"push button: pointer and Space", BS_PUSHBUTTON, {kDownIn, kUpIn, kSpaceDown, kSpaceUp}, 0,
         {"command 7 1 1", "command 7 1 0"}},
        {"push button released outside", BS_PUSHBUTTON, {kDownIn, kMoveOut, kUpOut}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Heard().Clear();
        const HWND b = Make(c.style);
        ASSERT_NE(b, NULLHANDLE);
        for (Do a : c.actions)
            Act(b, a);
        RunUntilIdle();
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(b, BM_QUERYCHECK, nullptr, nullptr)), c.check);
        EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), c.heard));
        EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), NULLHANDLE) << "no capture left";
        WinDestroyWindow(b);
    }
}

TEST_F(Buttons, PressTakesFocusAndCaptureUntilTheRelease)
{
    const HWND b = Make(BS_AUTOCHECKBOX);
    Act(b, Do::kDownIn);
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), b);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);
    EXPECT_TRUE(SHORT1FROMMR(WinSendMsg(b, BM_QUERYHILITE, nullptr, nullptr))) << "drawn pressed";
    Act(b, Do::kMoveOut);
    EXPECT_FALSE(SHORT1FROMMR(WinSendMsg(b, BM_QUERYHILITE, nullptr, nullptr))) << "not pressed while outside";
    Act(b, Do::kUpOut);
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), NULLHANDLE);
    // Space pressed, then the focus goes elsewhere: the release does nothing.
    Act(b, Do::kSpaceDown);
    WinSetFocus(HWND_DESKTOP, owner_);
    Act(b, Do::kSpaceUp);
    RunUntilIdle();
    EXPECT_TRUE(Heard().Take().empty());
    WinDestroyWindow(b);
}

TEST_F(Buttons, SetCheckAnswersThePreviousStateAndHeardNothing)
{
    const HWND b = Make(BS_AUTOCHECKBOX);
    struct Step {
        USHORT set, previous;
    };
    for (const Step s : {Step{1, 0}, Step{1, 1}, Step{0, 1}, Step{2, 0}, Step{0, 2}}) {
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(b, BM_SETCHECK, MPFROMSHORT(s.set), nullptr)), s.previous);
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(b, BM_QUERYCHECK, nullptr, nullptr)), s.set);
    }
    RunUntilIdle();
    EXPECT_TRUE(Heard().Take().empty()) << "setting the state is no click";
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(b, WM_QUERYDLGCODE, nullptr, nullptr)), DLGC_BUTTON | DLGC_CHECKBOX);
    const HWND push = Make(BS_PUSHBUTTON | BS_DEFAULT);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(push, WM_QUERYDLGCODE, nullptr, nullptr)),
              DLGC_BUTTON | DLGC_PUSHBUTTON | DLGC_DEFAULT);
    WinDestroyWindow(push);
    WinDestroyWindow(b);
}

// Presentation parameters as WinCreateWindow takes them: one colour.
struct OneColour {
    // cb counts the bytes that follow it: id, value_cb and rgb at four bytes each make 12.
    // value_cb is the size of rgb alone.
    ULONG cb = 12, id, value_cb = 4, rgb;
};

TEST_F(Buttons, DrawnWithTheirStateTheirColoursAndTheirLook)
{
    const auto dark = [](unsigned rgb) { return ((rgb >> 16) & 0xFF) < 0x50 && ((rgb >> 8) & 0xFF) < 0x50 && (rgb & 0xFF) < 0x50; };
    // Dark pixels in a rectangle of the owner.
    const auto count_dark = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        int n = 0;
        for (LONG x = x0; x < x1; ++x)
            for (LONG y = y0; y < y1; ++y)
                n += dark(Pixel(x, y));
        return n;
    };
    OneColour back{12, PP_BACKGROUNDCOLOR, 4, 0x336699};
    const HWND checked = WinCreateWindow(owner_, WC_BUTTON, const_cast<PSZ>("On"), WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10,
                                         120, 20, owner_, HWND_TOP, 1, nullptr, &back);
    const HWND unchecked = WinCreateWindow(owner_, WC_BUTTON, const_cast<PSZ>("Off"), WS_VISIBLE | BS_AUTOCHECKBOX, 10,
                                           40, 120, 20, owner_, HWND_TOP, 2, nullptr, nullptr);
    const HWND disabled = WinCreateWindow(owner_, WC_BUTTON, const_cast<PSZ>("Grey"),
                                          WS_VISIBLE | WS_DISABLED | BS_AUTOCHECKBOX, 10, 70, 120, 20, owner_, HWND_TOP,
                                          3, nullptr, nullptr);
    const HWND push = WinCreateWindow(owner_, WC_BUTTON, const_cast<PSZ>("Push"), WS_VISIBLE | BS_PUSHBUTTON, 150, 10,
                                      100, 30, owner_, HWND_TOP, 4, nullptr, nullptr);
    WinSendMsg(checked, BM_SETCHECK, MPFROMSHORT(1), nullptr);
    RunUntilIdle();
    // The square is one pixel in from the left, 13 high, centred: inside it, a mark or nothing.
    const LONG inside_x0 = 10 + 1 + 2, inside_x1 = 10 + 1 + 13 - 2;
    EXPECT_GT(count_dark(inside_x0, 10 + 3 + 2, inside_x1, 10 + 3 + 11), 6) << "checked: a mark";
    EXPECT_EQ(count_dark(inside_x0, 40 + 3 + 2, inside_x1, 40 + 3 + 11), 0) << "unchecked: none";
    EXPECT_EQ(Pixel(10 + 118, 10 + 1), 0x336699u) << "the background from PP_BACKGROUNDCOLOR";
    EXPECT_EQ(Pixel(10 + 118, 40 + 1), 0xFFFFFFu) << "the window colour otherwise";
    // Text in black, and grey when disabled.
    EXPECT_GT(count_dark(10 + 19, 40, 10 + 60, 60), 10);
    EXPECT_EQ(count_dark(10 + 19, 70, 10 + 60, 90), 0);
    // A push button is raised, and sunken while pressed: its top-left edge turns from light to dark.
    const unsigned raised = Pixel(150 + 10, 10 + 28);
    WinSendMsg(push, BM_SETHILITE, MPFROMSHORT(TRUE), nullptr);
    RunUntilIdle();
    const unsigned sunken = Pixel(150 + 10, 10 + 28);
    EXPECT_EQ(raised, 0xFFFFFFu);
    EXPECT_NE(sunken, raised);
    for (HWND b : {checked, unchecked, disabled, push})
        WinDestroyWindow(b);
}

} // namespace
