// Menus end to end on a headless desktop: pmctl chooses by text, the keyboard walks the menu, and
// a disabled item refuses and is drawn grey.
#include "desktop_fixture.h"
#include "screenshot_png.h"

#include "connection_to_desktop.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0;
};

// Pixels of a band, sorted into the colours a menu item is drawn in.
struct Inks {
    int black = 0, grey = 0, hilite = 0;
};

bool Near(unsigned c, unsigned r, unsigned g, unsigned b, unsigned within)
{
    const auto d = [](unsigned a, unsigned e) { return a > e ? a - e : e - a; };
    return d((c >> 16) & 0xFF, r) <= within && d((c >> 8) & 0xFF, g) <= within && d(c & 0xFF, b) <= within;
}

Inks Count(const Png& png, int x0, int y0, int x1, int y1)
{
    Inks inks;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned c = png.At(x, y);
            inks.black += Near(c, 0, 0, 0, 60);
            inks.grey += Near(c, 0x87, 0x85, 0x80, 16);
            inks.hilite += Near(c, 0x1A, 0x40, 0x8C, 16);
        }
    return inks;
}

// Each case on a plain window that loads the menu itself, and on a standard frame made with the
// viewer's creation flags.
class MenuEndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::vector<std::string> argv{PM_TEST_MENU_CLIENT};
        if (GetParam() == "frame")
            argv.push_back("--frame");
        client_ = std::make_unique<TestProcess>(argv);
        ASSERT_EQ(client_->ReadLine(), "ready");
        // A frame at the shell's place takes it from the desktop after it said ready: its program
        // lays its children out for that place, and the clicks aim at them, once both agree.
        ASSERT_TRUE(Eventually([&] {
            const Rect placed = Place();
            std::istringstream tree(desktop_.Pmctl({"tree", "MenuHost"}).out);
            std::string handle, cls, style;
            int id = 0;
            Rect own;
            tree >> handle >> cls >> id >> style >> own.x >> own.y >> own.cx >> own.cy;
            return placed.cx > 0 && own.x == placed.x && own.y == placed.y && own.cx == placed.cx &&
                   own.cy == placed.cy;
        })) << "MenuHost's program and the desktop do not agree on its place";
    }

    // A window's rectangle on the screen: "MenuHost" itself, or its child with that id.
    Rect Place(std::optional<int> child_id = std::nullopt)
    {
        Rect top;
        std::istringstream windows(desktop_.Pmctl({"windows"}).out);
        for (std::string line; std::getline(windows, line);)
            if (line.size() > 9 && line.substr(line.size() - 9) == "\tMenuHost") {
                std::istringstream f(line);
                std::string handle, pid, cls;
                int visible = 0, active = 0;
                f >> handle >> pid >> cls >> visible >> active >> top.x >> top.y >> top.cx >> top.cy;
            }
        if (!child_id)
            return top;
        std::istringstream tree(desktop_.Pmctl({"tree", "MenuHost"}).out);
        for (std::string line; std::getline(tree, line);) {
            std::istringstream f(line);
            std::string handle, cls, style;
            int id = 0;
            Rect r;
            f >> handle >> cls >> id >> style >> r.x >> r.y >> r.cx >> r.cy;
            if (id == *child_id && line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0)
                return Rect{top.x + r.x, top.y + r.y, r.cx, r.cy};
        }
        ADD_FAILURE() << "MenuHost has no child " << *child_id;
        return {};
    }

    // What the client reported of all that was posted to it before; injected keys are input,
    // which posted messages overtake, so after keys the report is waited for instead.
    std::vector<std::string> Reports()
    {
        client_->WriteLine("ping");
        std::vector<std::string> lines;
        for (std::string line; (line = client_->ReadLine()) != "pong" && !line.empty();)
            lines.push_back(line);
        return lines;
    }

    void Tell(const std::string& command)
    {
        client_->WriteLine(command);
        EXPECT_EQ(client_->ReadLine(), "done");
    }

    // The shown pull-down: a visible top-level window of the menu class.
    std::optional<Rect> Pulldown()
    {
        std::istringstream lines(desktop_.Pmctl({"windows"}).out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string handle, pid, cls;
            int visible = 0, active = 0;
            Rect r;
            f >> handle >> pid >> cls >> visible >> active >> r.x >> r.y >> r.cx >> r.cy;
            if (cls == "#4" && visible)
                return r;
        }
        return std::nullopt;
    }

    // A screenshot once the pull-down is shown and painted (its face inside the bevel) and settled
    // (settled holds: a pull-down shown again may show what it last painted while hidden until its
    // new paint comes); the pull-down's place comes back in where. If it never settles, the last
    // shot comes back for the caller's checks to tell how it differs.
    std::unique_ptr<Png> ShotWithPulldown(Rect& where, const std::function<bool(const Png&, const Rect&)>& settled)
    {
        const std::string file = out_.path() + "/screen.png";
        std::unique_ptr<Png> png;
        bool painted = false;
        Eventually([&] {
            auto r = Pulldown();
            if (!r)
                return false;
            EXPECT_EQ(desktop_.Pmctl({"screenshot", file}).status, 0);
            png = std::make_unique<Png>(file);
            where = *r;
            painted = png->ok() && Near(png->At(r->x + 2, r->y + r->cy / 2), 0xD4, 0xD1, 0xCC, 8);
            return painted && settled(*png, *r);
        });
        if (!painted) {
            ADD_FAILURE() << "no pull-down was shown";
            return nullptr;
        }
        return png;
    }

    // The pull-down once it is shown (or, with shown false, once none is); fails after a while.
    Rect WaitPulldown(bool shown = true)
    {
        std::optional<Rect> r;
        if (Eventually([&] { return (r = Pulldown()).has_value() == shown; }))
            return r.value_or(Rect{});
        ADD_FAILURE() << (shown ? "no pull-down was shown" : "the pull-down stayed");
        return {};
    }

    Desktop desktop_;
    ScopedTempDir out_;
    std::unique_ptr<TestProcess> client_;
};

TEST_P(MenuEndToEnd, PmctlChoosesByTextAndADisabledItemRefuses)
{
    EXPECT_EQ(desktop_.Pmctl({"menu", "MenuHost", "File", "Open..."}).status, 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"WM_COMMAND 2 2 0"}) << "id 2, CMDSRC_MENU";
    EXPECT_EQ(desktop_.Pmctl({"menu", "MenuHost", "File", "Clear"}).status, 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"WM_COMMAND 3 2 0"});

    Tell("disable 2");
    const auto refused = desktop_.Pmctl({"menu", "MenuHost", "File", "Open..."});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("disabled"), std::string::npos) << refused.err;
    EXPECT_EQ(desktop_.Pmctl({"menu", "MenuHost", "File", "Save"}).status, 1);
    EXPECT_EQ(desktop_.Pmctl({"menu", "NoSuchWindow", "File", "Open..."}).status, 1);
    EXPECT_EQ(desktop_.Pmctl({"menu", "MenuHost"}).status, 2);
    EXPECT_TRUE(Reports().empty());
    Tell("enable 2");
    EXPECT_EQ(desktop_.Pmctl({"menu", "MenuHost", "File", "Open..."}).status, 0);
    EXPECT_EQ(Reports(), std::vector<std::string>{"WM_COMMAND 2 2 0"});
}

TEST_P(MenuEndToEnd, TheKeyboardPicksOpenAndClear)
{
    EXPECT_EQ(desktop_.Pmctl({"key", "F10", "Down", "Enter"}).status, 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 2 2 0");
    // Alt+F opens the same pull-down; its C chooses Clear.
    EXPECT_EQ(desktop_.Pmctl({"key", "alt+f", "c"}).status, 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 3 2 0");
    // Alt pressed and released alone enters the bar as F10 does. AltGr alone, or Alt with another
    // key between, does not: one command comes, from the F10 after them.
    EXPECT_EQ(desktop_.Pmctl({"key", "Alt", "Down", "Enter"}).status, 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 2 2 0");
    EXPECT_EQ(desktop_.Pmctl({"key", "AltGr", "Down", "Enter"}).status, 0);
    EXPECT_EQ(desktop_.Pmctl({"key", "--down", "Alt"}).status, 0);
    EXPECT_EQ(desktop_.Pmctl({"key", "q"}).status, 0);
    EXPECT_EQ(desktop_.Pmctl({"key", "--up", "Alt"}).status, 0);
    EXPECT_EQ(desktop_.Pmctl({"key", "F10", "Down", "Enter"}).status, 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 2 2 0");
    EXPECT_TRUE(Reports().empty());
}

TEST_P(MenuEndToEnd, TheOpenPulldownShowsACheckedItemMarkedAndADisabledOneGrey)
{
    const int item = 21, border = 3, check = 18; // an item's height, the pull-down's edge, the mark's column
    // The band of the n-th item from the top of the pull-down at.
    const auto band = [&](const Png& png, const Rect& at, int n) {
        const int top = at.y + at.cy - border;
        return Count(png, at.x + border, top - n * item, at.x + at.cx - border, top - (n - 1) * item);
    };
    Tell("check 3");
    ASSERT_EQ(desktop_.Pmctl({"key", "F10", "Down"}).status, 0);
    Rect at;
    auto shot = ShotWithPulldown(at, [&](const Png& png, const Rect& r) { return band(png, r, 1).hilite > 500; });
    ASSERT_TRUE(shot);
    const int open_top = at.y + at.cy - border;
    const Inks open_selected = Count(*shot, at.x + border, open_top - item, at.x + at.cx - border, open_top);
    EXPECT_GT(open_selected.hilite, 500) << "Open is selected first";
    const Inks clear = Count(*shot, at.x + border, open_top - 2 * item, at.x + at.cx - border, open_top - item);
    EXPECT_GT(clear.black, 10) << "Clear in black";
    EXPECT_EQ(clear.hilite, 0);
    const int mark_x = at.x + border;
    EXPECT_GT(Count(*shot, mark_x, open_top - 2 * item, mark_x + check, open_top - item).black, 10) << "Clear's check mark";
    EXPECT_EQ(Count(*shot, mark_x, open_top - item, mark_x + check, open_top).hilite, check * item) << "Open has none";
    ASSERT_EQ(desktop_.Pmctl({"key", "Esc", "Esc"}).status, 0);

    Tell("disable 2");
    ASSERT_EQ(desktop_.Pmctl({"key", "F10", "Down"}).status, 0);
    shot = ShotWithPulldown(at, [&](const Png& png, const Rect& r) { return band(png, r, 2).hilite > 500; });
    ASSERT_TRUE(shot);
    const Inks open = Count(*shot, at.x + border, open_top - item, at.x + at.cx - border, open_top);
    EXPECT_EQ(open.black, 0) << "no black in a disabled item";
    EXPECT_EQ(open.hilite, 0) << "a disabled item is passed over";
    EXPECT_GT(open.grey, 10) << "its text is grey";
    const Inks clear_now = Count(*shot, at.x + border, open_top - 2 * item, at.x + at.cx - border, open_top - item);
    EXPECT_GT(clear_now.hilite, 500) << "Clear is selected instead";
    ASSERT_EQ(desktop_.Pmctl({"key", "Enter"}).status, 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 3 2 0");
    EXPECT_FALSE(Pulldown()) << "choosing closes the pull-down";
}

TEST_P(MenuEndToEnd, ThePointerOpensDragsAndChooses)
{
    Injector pointer(desktop_);
    const Rect bar = Place(FID_MENU), host = Place();
    ASSERT_GT(bar.cx, 0);
    const int file_x = bar.x + 12, file_y = bar.y + bar.cy / 2; // File comes first
    const int outside_x = host.x + host.cx / 2, outside_y = host.y + host.cy / 3; // the host's own area
    ASSERT_EQ(pointer.Click(file_x, file_y), 0);
    const Rect at = WaitPulldown();
    const int item_x = at.x + at.cx / 2, open_y = at.y + at.cy - 3 - 10, clear_y = open_y - 21;
    EXPECT_LT(at.y + at.cy, file_y) << "the pull-down hangs below File";
    // It stayed open after the click; a click on Clear chooses it, by the pointer.
    ASSERT_EQ(pointer.Click(item_x, clear_y), 0);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 3 2 1");
    WaitPulldown(false);

    // A press on File, a drag down across Clear onto Open, and the release there.
    pointer.Pointer(WM_MOUSEMOVE, file_x, file_y);
    pointer.Pointer(WM_BUTTON1DOWN, file_x, file_y);
    WaitPulldown();
    for (int y : {file_y - 8, clear_y, open_y})
        pointer.Pointer(WM_MOUSEMOVE, item_x, y);
    pointer.Pointer(WM_BUTTON1UP, item_x, open_y);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 2 2 1");
    WaitPulldown(false);

    // A click outside the menu, and a second click on File, each close it choosing nothing.
    for (const auto& [x, y] : {std::pair{outside_x, outside_y}, std::pair{file_x, file_y}}) {
        pointer.Click(file_x, file_y);
        WaitPulldown();
        pointer.Click(x, y);
        WaitPulldown(false);
    }
    EXPECT_TRUE(Reports().empty());
    // A click on a disabled item chooses nothing and leaves the pull-down open for the next.
    Tell("disable 3");
    pointer.Click(file_x, file_y);
    WaitPulldown();
    pointer.Click(item_x, clear_y);
    pointer.Click(item_x, open_y);
    EXPECT_EQ(client_->ReadLine(), "WM_COMMAND 2 2 1");
}

// The answer to a request of a tool connection, by its number; nothing if none comes.
template <class Answer, class Request>
std::optional<Answer> Ask(protocol::ToolConnection& tool, Request request)
{
    if (!tool.Send(request))
        return std::nullopt;
    for (;;) {
        auto r = tool.Receive(kPatienceMs);
        if (!r)
            return std::nullopt;
        if (const auto* answer = std::get_if<Answer>(&r->message); answer && answer->req == request.req)
            return *answer;
    }
}

// A tool that stays connected, as a harness does: its menu choices are answered, and so is what
// it asks the program afterwards, as if no answer of its were still owed.
TEST_P(MenuEndToEnd, AToolThatStaysConnectedIsAnsweredAfterItsMenuChoices)
{
    std::string error;
    protocol::ToolConnection tool(desktop_.socket_path(), error);
    ASSERT_TRUE(tool.is_open()) << error;
    std::uint32_t req = 0;
    const auto list = Ask<protocol::WindowList>(tool, protocol::ListWindows{++req});
    ASSERT_TRUE(list);
    std::uint32_t host = 0;
    for (const auto& w : list->windows)
        if (w.title == "MenuHost")
            host = w.hwnd;
    ASSERT_NE(host, 0u);

    for (int i = 0; i < 3; ++i) {
        const auto done = Ask<protocol::Done>(
            tool, protocol::ChooseMenu{++req, host, {protocol::ItemText{"File"}, protocol::ItemText{"Clear"}}});
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, protocol::kOk);
        EXPECT_EQ(Reports(), std::vector<std::string>{"WM_COMMAND 3 2 0"});
    }
    const auto tree = Ask<protocol::Tree>(tool, protocol::QueryTree{++req, host, 0});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->status, protocol::kOk) << "the tool's question is refused";
    EXPECT_FALSE(tree->nodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, MenuEndToEnd, ::testing::Values("plain", "frame"));

} // namespace
} // namespace pm::test
