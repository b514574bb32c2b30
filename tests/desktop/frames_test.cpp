// Standard frames across processes: pmctl close and Alt+F4 reach the client as WM_CLOSE, the task
// list, the desktop's cascade for FCF_SHELLPOSITION, what a frame looks like, moving and sizing by
// pointer input as the desktop routes it; and on pmdesk --window under a virtual X display, a
// person's mouse minimising, maximising, restoring, moving and sizing a frame.
#include "desktop_fixture.h"
#include "screenshot_png.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

// The look of the control window: title bar, system menu, minimise button, dialog border.
constexpr const char* kControlFlags = "4813";  // FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_TASKLIST | FCF_ICON
constexpr const char* kDialogStyle = "80000080"; // WS_VISIBLE | FS_DLGBORDER
// The viewer's: both buttons, a sizing border, the cascade and the task list (no menu here).
constexpr const char* kViewerFlags = "C3B"; // 0xC3F without FCF_MENU

struct Place {
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned style = 0;
    int client_cx = 0, client_cy = 0;
};

// Every line a frame program said on the way to the answers that tests waited for.
std::vector<std::string> g_heard;

bool Heard(TestProcess& client, const std::string& line)
{
    client.WriteLine("ping");
    ReadLinesUntil(client, "pong", g_heard);
    return std::find(g_heard.begin(), g_heard.end(), line) != g_heard.end();
}

Place AskPlace(TestProcess& client, const std::string& title)
{
    client.WriteLine("place " + title);
    ReadLinesUntil(client, "place ", g_heard);
    std::istringstream in(g_heard.empty() ? std::string() : g_heard.back());
    std::string word, style, client_word;
    Place p;
    in >> word >> p.x >> p.y >> p.cx >> p.cy >> style >> client_word >> p.client_cx >> p.client_cy;
    p.style = style.empty() ? 0 : static_cast<unsigned>(std::stoul(style, nullptr, 16));
    return p;
}

// Asks until the frame's place satisfies ok; the last place seen.
template <class F> Place WaitPlace(TestProcess& client, const std::string& title, F ok)
{
    Place p;
    Eventually([&] { return ok(p = AskPlace(client, title)); });
    return p;
}

std::unique_ptr<TestProcess> FrameClient(Desktop& desktop)
{
    g_heard.clear();
    return desktop.StartClient(PM_TEST_FRAME_CLIENT);
}

void MakeFrame(TestProcess& client, const std::string& line)
{
    client.WriteLine("frame " + line);
    ASSERT_TRUE(ReadLinesUntil(client, "frame ", g_heard));
    ASSERT_EQ(g_heard.back().rfind("frame 0x", 0), 0u) << line;
}

TEST(Frames, PmctlCloseAndAltF4GiveTheClientWmClose)
{
    Desktop desktop;
    auto client = FrameClient(desktop);
    MakeFrame(*client, std::string("Control ") + kControlFlags + " " + kDialogStyle + " 20 300 320 110");
    MakeFrame(*client, std::string("Other ") + kControlFlags + " " + kDialogStyle + " 20 100 320 110");

    EXPECT_EQ(desktop.Pmctl({"close", "Control"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_CLOSE"), "WM_CLOSE Control");

    // Alt+F4 where the focus is: the other frame's client.
    EXPECT_EQ(desktop.Pmctl({"key", "alt+F4"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_CLOSE"), "WM_CLOSE Other");
    // F4 alone is an ordinary key.
    EXPECT_EQ(desktop.Pmctl({"key", "F4"}).status, 0);
    client->WriteLine("ping");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLinesUntil(*client, "pong", lines));
    EXPECT_FALSE(AnyStartsWith(lines, "WM_CLOSE"));

    const auto unknown = desktop.Pmctl({"close", "NoSuchWindow"});
    EXPECT_EQ(unknown.status, 1);
    auto plain = desktop.StartClient();
    plain->WriteLine("window Plain 400 40 50 50 ff0000");
    ASSERT_FALSE(ReadUntil(*plain, "window").empty());
    const auto not_frame = desktop.Pmctl({"close", "Plain"});
    EXPECT_EQ(not_frame.status, 1);
    EXPECT_NE(not_frame.err.find("not a frame"), std::string::npos) << not_frame.err;
}

TEST(Frames, TheTaskListHoldsTheFramesThatAskedForIt)
{
    Desktop desktop;
    auto client = FrameClient(desktop);
    MakeFrame(*client, std::string("Listed ") + kControlFlags + " " + kDialogStyle + " 20 300 320 110");
    MakeFrame(*client, "Unlisted 3 80000000 20 100 200 100"); // title bar and system menu only
    const auto json = desktop.Pmctl({"windows", "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"tasklist\":true,\"text\":\"Listed\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"tasklist\":false,\"text\":\"Unlisted\""), std::string::npos) << json.out;
    const auto listed = desktop.Pmctl({"windows", "--tasklist"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\tListed\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("Unlisted"), std::string::npos) << listed.out;
}

TEST(Frames, TheDesktopCascadesShellPositionedFramesUnlessTheirProgramPlacesThem)
{
    Desktop desktop; // 640x480: five eighths are 400x300
    auto client = FrameClient(desktop);
    MakeFrame(*client, std::string("First ") + kViewerFlags + " 80000000 0 0 0 0");
    MakeFrame(*client, std::string("Second ") + kViewerFlags + " 80000000 0 0 0 0");
    MakeFrame(*client, std::string("Placed ") + kViewerFlags + " 80000000 50 60 200 150");
    const auto at = [](int x, int y) { return [=](const Place& p) { return p.x == x && p.y == y; }; };
    const Place first = WaitPlace(*client, "First", at(16, 164));
    EXPECT_EQ(first.x, 16);
    EXPECT_EQ(first.y, 480 - 16 - 300);
    EXPECT_EQ(first.cx, 400);
    EXPECT_EQ(first.cy, 300);
    EXPECT_EQ(first.client_cx, 392) << "the client fills the frame inside its sizing border";
    EXPECT_EQ(first.client_cy, 272);
    EXPECT_TRUE(Heard(*client, "WM_SIZE First 392 272"));
    const Place second = WaitPlace(*client, "Second", at(40, 140));
    EXPECT_EQ(second.x, 40);
    EXPECT_EQ(second.y, 140);
    client->WriteLine("ping");
    ASSERT_EQ(ReadUntil(*client, "pong"), "pong");
    const Place placed = AskPlace(*client, "Placed");
    EXPECT_EQ(placed.x, 50);
    EXPECT_EQ(placed.y, 60);
    EXPECT_EQ(placed.cx, 200);
}

TEST(Frames, TheControlWindowsLookTitleSystemMenuMinimiseAndADialogBorder)
{
    Desktop desktop;
    ScopedTempDir out;
    auto client = FrameClient(desktop);
    // 320x110 at 20, 300: the title row is 20 high inside the 4-pixel border.
    MakeFrame(*client, std::string("Look ") + kControlFlags + " " + kDialogStyle + " 20 300 320 110");
    EXPECT_EQ(desktop.Pmctl({"activate", "Look"}).status, 0);
    const std::string file = out.path() + "/look.png";
    const unsigned active_title = 0x19408C, face = 0xD4D1CC, white = 0xFFFFFF;
    bool painted = false;
    for (int i = 0; i < 200 && !painted; ++i) {
        ASSERT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        ASSERT_TRUE(png.ok());
        // The title row spans y 386..405 on the screen: 300 + 110 - 4 - 20.
        painted = png.At(100, 395) == active_title && png.At(180, 350) == white;
        if (!painted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        EXPECT_EQ(png.At(34, 388), face) << "the system-menu button at the left";
        EXPECT_EQ(png.At(20 + 4 + 20 + 2, 395), active_title) << "the title starts after it";
        EXPECT_EQ(png.At(20 + 320 - 4 - 3, 388), face) << "the minimise button at the right";
        EXPECT_EQ(png.At(20 + 320 - 4 - 20 - 3, 395), active_title)
            << "no maximise button beside it: the title runs up to the minimise button";
        EXPECT_EQ(png.At(20 + 2, 350), face) << "the dialog border's face";
        EXPECT_EQ(png.At(20, 350), white) << "its lit outer edge";
        EXPECT_EQ(png.At(19, 350), png.At(5, 5)) << "the desktop just outside";
    }
    EXPECT_TRUE(painted);

    // Another frame takes the activation: this title turns to the inactive colour.
    MakeFrame(*client, std::string("Other ") + kControlFlags + " " + kDialogStyle + " 20 100 320 110");
    EXPECT_EQ(desktop.Pmctl({"activate", "Other"}).status, 0);
    const unsigned inactive_title = 0x8C8F94;
    bool inactive = false;
    for (int i = 0; i < 200 && !inactive; ++i) {
        ASSERT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        inactive = png.At(100, 395) == inactive_title && png.At(100, 195) == active_title;
        if (!inactive)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(inactive) << "the title follows the activation";

    // Minimised, the frame is its icon over its title at the screen's bottom left.
    client->WriteLine("syscmd Other 8002");
    bool icon = false;
    for (int i = 0; i < 200 && !icon; ++i) {
        ASSERT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        // The tile is 72 by 56 at 8, 8; the application icon, a small white window, in its upper part.
        icon = png.At(10, 30) == face && png.At(8 + 36, 40) == white && png.At(100, 195) != active_title;
        if (!icon)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(icon);
}

TEST(Frames, APressOnTheTitleMovesAndOnTheSizingBorderSizes)
{
    Desktop desktop;
    Injector inject(desktop);
    auto client = FrameClient(desktop);
    MakeFrame(*client, std::string("Viewer ") + kViewerFlags + " 80000000 100 100 300 200");
    // On the title bar (top row inside the border): drag 40 right, 30 down.
    inject.Pointer(WM_MOUSEMOVE, 200, 288);
    inject.Pointer(WM_BUTTON1DOWN, 200, 288);
    inject.Pointer(WM_MOUSEMOVE, 220, 270);
    inject.Pointer(WM_MOUSEMOVE, 240, 258);
    inject.Pointer(WM_BUTTON1UP, 240, 258);
    Place p = WaitPlace(*client, "Viewer", [](const Place& p) { return p.x == 140; });
    EXPECT_EQ(p.x, 140);
    EXPECT_EQ(p.y, 70);
    EXPECT_EQ(p.cx, 300);

    // The right edge's middle, 50 further right: only the width changes; the client hears it.
    inject.Pointer(WM_MOUSEMOVE, 439, 170);
    inject.Pointer(WM_BUTTON1DOWN, 439, 170);
    inject.Pointer(WM_MOUSEMOVE, 489, 150);
    inject.Pointer(WM_BUTTON1UP, 489, 150);
    p = WaitPlace(*client, "Viewer", [](const Place& p) { return p.cx == 350; });
    EXPECT_EQ(p.x, 140);
    EXPECT_EQ(p.y, 70);
    EXPECT_EQ(p.cx, 350);
    EXPECT_EQ(p.cy, 200);
    EXPECT_TRUE(Heard(*client, "WM_SIZE Viewer 342 172"));

    // A press in the client moves nothing.
    const Place before = AskPlace(*client, "Viewer");
    inject.Pointer(WM_MOUSEMOVE, before.x + before.cx / 2, before.y + 10);
    inject.Pointer(WM_BUTTON1DOWN, before.x + before.cx / 2, before.y + 10);
    inject.Pointer(WM_MOUSEMOVE, before.x + before.cx / 2 + 30, before.y + 40);
    inject.Pointer(WM_BUTTON1UP, before.x + before.cx / 2 + 30, before.y + 40);
    client->WriteLine("ping");
    ASSERT_EQ(ReadUntil(*client, "pong"), "pong");
    const Place after = AskPlace(*client, "Viewer");
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);

    // The bottom-left corner, far up and right: the frame keeps its top-right corner and stops at
    // its smallest size: its three buttons, a title two buttons wide and a row of client.
    inject.Pointer(WM_MOUSEMOVE, 141, 71);
    inject.Pointer(WM_BUTTON1DOWN, 141, 71);
    inject.Pointer(WM_MOUSEMOVE, 600, 400);
    inject.Pointer(WM_BUTTON1UP, 600, 400);
    p = WaitPlace(*client, "Viewer", [](const Place& p) { return p.cx < 350; });
    EXPECT_EQ(p.x + p.cx, 490);
    EXPECT_EQ(p.y + p.cy, 270);
    EXPECT_EQ(p.cx, 4 + 5 * 20 + 4);
    EXPECT_EQ(p.cy, 4 + 20 + 1 + 4);

    // A press given to the title bar by its handle is no press on the screen: it moves nothing,
    // however far the pointer went since the last press on the frame. It comes last: the title
    // bar's answer to it may reach the desktop late, and no later press is there to meet it.
    const Place before_handle = AskPlace(*client, "Viewer");
    const auto tree = desktop.Pmctl({"tree", "Viewer"});
    std::istringstream lines(tree.out);
    std::string title_bar;
    for (std::string line; std::getline(lines, line);)
        if (line.find("\t#9\t") != std::string::npos)
            title_bar = line.substr(0, line.find('\t'));
    ASSERT_FALSE(title_bar.empty()) << tree.out;
    const auto title_hwnd = static_cast<std::uint32_t>(std::stoul(title_bar, nullptr, 16));
    inject.PointerTo(title_hwnd, WM_BUTTON1DOWN, 5, 5);
    inject.PointerTo(title_hwnd, WM_BUTTON1UP, 5, 5);
    client->WriteLine("ping");
    ASSERT_EQ(ReadUntil(*client, "pong"), "pong");
    const Place pressed_by_handle = AskPlace(*client, "Viewer");
    EXPECT_EQ(pressed_by_handle.x, before_handle.x);
    EXPECT_EQ(pressed_by_handle.y, before_handle.y);
}

// The frame's place as the desktop has it (pmctl windows): x y cx cy.
std::string DesktopPlace(Desktop& desktop, const std::string& title)
{
    std::istringstream lines(desktop.Pmctl({"windows"}).out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < title.size() || line.compare(line.size() - title.size(), title.size(), title) != 0)
            continue;
        std::istringstream f(line);
        std::string handle, pid, cls, visible, active, x, y, cx, cy;
        f >> handle >> pid >> cls >> visible >> active >> x >> y >> cx >> cy;
        return x + " " + y + " " + cx + " " + cy;
    }
    return "none";
}

TEST(Frames, ALateAnswerToAPressOnTheTitleDoesNotMoveTheFrameForALaterPress)
{
    Desktop desktop;
    Injector inject(desktop);
    auto client = FrameClient(desktop);
    MakeFrame(*client, std::string("Viewer ") + kViewerFlags + " 80000000 100 100 300 200");
    const std::string placed = DesktopPlace(desktop, "Viewer");
    ASSERT_EQ(placed, "100 100 300 200");

    // While the program is busy, a click on the title bar, then a press in the client held and
    // dragged: the title bar's answer to the click comes only after both.
    ScopedTempDir dir;
    const std::string go = dir.path() + "/go";
    client->WriteLine("stall " + go);
    ASSERT_EQ(ReadUntil(*client, "stalled"), "stalled");
    inject.Pointer(WM_MOUSEMOVE, 200, 288);
    inject.Pointer(WM_BUTTON1DOWN, 200, 288);
    inject.Pointer(WM_BUTTON1UP, 200, 288);
    inject.Pointer(WM_MOUSEMOVE, 250, 150);
    inject.Pointer(WM_BUTTON1DOWN, 250, 150);
    inject.Pointer(WM_MOUSEMOVE, 280, 120);
    std::fclose(std::fopen(go.c_str(), "w"));
    // The client's press is handled after the title bar's: by then the title bar's answer is with
    // the desktop, ahead of the next tool's request.
    ASSERT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN Viewer"), "WM_BUTTON1DOWN Viewer");
    EXPECT_EQ(DesktopPlace(desktop, "Viewer"), placed) << "the drag in the client moved the frame";
    inject.Pointer(WM_BUTTON1UP, 280, 120);
    EXPECT_EQ(DesktopPlace(desktop, "Viewer"), placed);
}

// The window tree's lines: handle, class, id, style, x, y, cx, cy, check state, enabled, text,
// indented by depth.
struct Node {
    std::string cls;
    int id = 0, x = 0, y = 0, cx = 0, cy = 0;
};
std::vector<Node> TreeOf(Desktop& desktop, const std::string& window)
{
    const auto tree = desktop.Pmctl({"tree", window});
    std::vector<Node> nodes;
    std::istringstream lines(tree.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line.substr(line.find_first_not_of(' ')));
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() >= 8)
            nodes.push_back(Node{f[1], std::stoi(f[2]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])});
    }
    return nodes;
}

TEST(Frames, ScrollBarsStandAtTheClientsEdgesAndTheirArrowsReachTheClient)
{
    Desktop desktop;
    Injector inject(desktop);
    auto client = FrameClient(desktop);
    // Title bar, system menu, sizing border and both bars, 300x200 at 100, 100.
    MakeFrame(*client, "Bars CB 80000000 100 100 300 200");
    const auto nodes = TreeOf(desktop, "Bars");
    const auto find = [&](int id) {
        const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
        return it == nodes.end() ? Node{} : *it;
    };
    ASSERT_FALSE(nodes.empty());
    const Node frame = nodes.front(), v = find(FID_VERTSCROLL), h = find(FID_HORZSCROLL), c = find(FID_CLIENT);
    EXPECT_EQ(v.cls, "#8");
    EXPECT_EQ(h.cls, "#8");
    // Inside the 4-pixel border and below the 20-pixel title row: the vertical bar along the
    // client's right edge, the horizontal one along its bottom, the corner between them empty.
    EXPECT_EQ(std::vector<int>({v.x, v.y, v.cx, v.cy}), std::vector<int>({280, 20, 16, 156}));
    EXPECT_EQ(std::vector<int>({h.x, h.y, h.cx, h.cy}), std::vector<int>({4, 4, 276, 16}));
    EXPECT_EQ(std::vector<int>({c.x, c.y, c.cx, c.cy}), std::vector<int>({4, 20, 276, 156}));

    // The upper arrow of the vertical bar and the right arrow of the horizontal one, clicked on
    // the screen: each bar's command and its position reach the client through the frame.
    const struct {
        int x, y;
        std::string bar, command;
    } arrows[] = {
        {frame.x + v.x + v.cx / 2, frame.y + v.y + v.cy - 4, "WM_VSCROLL Bars 32774", "1"}, // SB_LINEUP
        {frame.x + h.x + h.cx - 4, frame.y + h.y + h.cy / 2, "WM_HSCROLL Bars 32775", "2"}, // SB_LINERIGHT
    };
    for (const auto& a : arrows) {
        inject.Pointer(WM_MOUSEMOVE, a.x, a.y);
        EXPECT_EQ(inject.Pointer(WM_BUTTON1DOWN, a.x, a.y), 0);
        inject.Pointer(WM_BUTTON1UP, a.x, a.y);
        EXPECT_EQ(ReadUntil(*client, a.bar), a.bar + " " + a.command + " 3");
        // A slow release may come after a repeat of the command; the gesture ends with SB_ENDSCROLL.
        EXPECT_EQ(ReadUntil(*client, a.bar + " 7"), a.bar + " 7 3");
    }
}

TEST(FramesByMouse, MinimiseMaximiseRestoreMoveAndSizeThroughThePresenter)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desktop desktop({"--window"});
    auto client = FrameClient(desktop);
    // The viewer's frame, its action bar included: 20 title + 21 menu + 4 + 4 around the client.
    MakeFrame(*client, "Viewer C3F 80000000 100 100 300 200");
    // The display's input is taken as it comes, the program's news of its frame when the desktop
    // reads it.
    ASSERT_TRUE(desktop.BecomesActive("Viewer"));
    const std::string sdl = FocusedDesktopWindow();
    ASSERT_FALSE(sdl.empty()) << "no desktop window on the display";
    // The desktop window shows the 640x480 screen at its origin; its rows count from the top.
    const auto at = [&](int x, int y) { return std::vector<std::string>{"mousemove", "--window", sdl, std::to_string(x), std::to_string(479 - y)}; };
    const auto drag = [&](int x0, int y0, int x1, int y1) {
        auto args = at(x0, y0);
        args.insert(args.end(), {"mousedown", "1"});
        auto mid = at((x0 + x1) / 2, (y0 + y1) / 2), end = at(x1, y1);
        args.insert(args.end(), mid.begin(), mid.end());
        args.insert(args.end(), end.begin(), end.end());
        args.insert(args.end(), {"mouseup", "1"});
        Xdotool(args);
    };
    const auto click = [&](int x, int y, int times) {
        auto args = at(x, y);
        args.insert(args.end(), {"click", "--repeat", std::to_string(times), "--delay", "80", "1"});
        Xdotool(args);
    };
    const auto placed = [](int x, int y, int cx, int cy) {
        return [=](const Place& p) { return p.x == x && p.y == y && p.cx == cx && p.cy == cy; };
    };

    // Move: the title bar 40 right and 30 down.
    drag(200, 286, 240, 256);
    Place p = WaitPlace(*client, "Viewer", placed(140, 70, 300, 200));
    EXPECT_EQ(p.x, 140);
    EXPECT_EQ(p.y, 70);

    // Size: the right edge 50 further right; the client hears its new size.
    drag(439, 170, 489, 170);
    p = WaitPlace(*client, "Viewer", placed(140, 70, 350, 200));
    EXPECT_EQ(p.cx, 350);
    EXPECT_TRUE(Heard(*client, "WM_SIZE Viewer 342 151"));

    // Maximise with the right one of the two buttons at the title row's right end (y 246..265).
    click(140 + 350 - 4 - 10, 255, 1);
    p = WaitPlace(*client, "Viewer", placed(-4, -4, 648, 488));
    EXPECT_TRUE(p.style & WS_MAXIMIZED);
    EXPECT_TRUE(Heard(*client, "WM_SIZE Viewer 640 439"));

    // A double click on the title bar restores it.
    click(320, 470, 2);
    p = WaitPlace(*client, "Viewer", placed(140, 70, 350, 200));
    EXPECT_EQ(p.style & WS_MAXIMIZED, 0u);
    EXPECT_TRUE(Heard(*client, "WM_SIZE Viewer 342 151"));

    // Minimise with the left button: the frame becomes its icon at the screen's bottom left.
    click(140 + 350 - 4 - 30, 255, 1);
    p = WaitPlace(*client, "Viewer", [](const Place& p) { return (p.style & WS_MINIMIZED) != 0; });
    EXPECT_TRUE(p.style & WS_MINIMIZED);
    EXPECT_EQ(p.x, 8);
    EXPECT_EQ(p.y, 8);

    // A double click on the icon restores it where it was.
    click(p.x + p.cx / 2, p.y + p.cy / 2, 2);
    p = WaitPlace(*client, "Viewer", placed(140, 70, 350, 200));
    EXPECT_EQ(p.style & WS_MINIMIZED, 0u);
    EXPECT_EQ(p.client_cx, 342);
    EXPECT_EQ(p.client_cy, 151);
}

} // namespace
} // namespace pm::test
