// The control program's dialog 256 on a headless desktop: a program loads it from its own
// resources (the script compiled by pmrc), pmctl shows its windows and check state, a click and
// Space toggle the box and the client hears BN_CLICKED, and the screen shows it.
#include "desktop_fixture.h"
#include "screenshot_png.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {
namespace {

struct Node {
    int depth = 0;
    std::string handle, cls;
    unsigned id = 0;
    unsigned long style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string checked, text;
};

// pmctl tree's lines: two spaces of indent per level, then tab-separated fields.
std::vector<Node> ParseTree(const std::string& out)
{
    std::vector<Node> nodes;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        Node n;
        while (line.compare(static_cast<std::size_t>(n.depth) * 2, 2, "  ") == 0)
            ++n.depth;
        std::vector<std::string> f;
        std::istringstream fields(line.substr(static_cast<std::size_t>(n.depth) * 2));
        for (std::string s; std::getline(fields, s, '\t');)
            f.push_back(s);
        if (f.size() < 10)
            continue;
        f.resize(11);
        n.handle = f[0];
        n.cls = f[1];
        n.id = static_cast<unsigned>(std::stoul(f[2]));
        n.style = std::stoul(f[3], nullptr, 16);
        n.x = std::stoi(f[4]);
        n.y = std::stoi(f[5]);
        n.cx = std::stoi(f[6]);
        n.cy = std::stoi(f[7]);
        n.checked = f[8];
        n.text = f[10];
        nodes.push_back(n);
    }
    return nodes;
}

// The node of that class (any, when empty) and id.
const Node* Find(const std::vector<Node>& nodes, const std::string& cls, unsigned id)
{
    for (const Node& n : nodes)
        if ((cls.empty() || n.cls == cls) && n.id == id)
            return &n;
    return nullptr;
}

bool Dark(unsigned rgb) { return ((rgb >> 16) & 0xFF) < 0x60 && ((rgb >> 8) & 0xFF) < 0x60 && (rgb & 0xFF) < 0x60; }

class ControlDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_DIALOG_CLIENT});
        initdlg_ = ReadUntil(*program_, "WM_INITDLG");
        loaded_ = ReadUntil(*program_, "loaded");
        ASSERT_EQ(desktop_.Pmctl({"wait", "Generic Hook", "--timeout", "10"}).status, 0);
    }
    void TearDown() override
    {
        program_->Kill(SIGTERM);
        program_->Wait();
    }
    std::vector<Node> Tree()
    {
        const auto out = desktop_.Pmctl({"tree", "Generic Hook"});
        EXPECT_EQ(out.status, 0) << out.err;
        return ParseTree(out.out);
    }
    // The check box's state as pmctl tree shows it, once it is `want` (the program may still be
    // on its way there).
    std::string CheckedBecomes(const std::string& want)
    {
        std::string now;
        for (int i = 0; i < 100 && now != want; ++i) {
            const auto nodes = Tree();
            const Node* box = Find(nodes, "#3", 257);
            now = box ? box->checked : "none";
            if (now != want)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return now;
    }
    // The rectangle of the check box's square on the screen: x, y of its lower-left corner and its
    // side, from the tree's places and the box's drawing (one pixel in, centred on the line).
    struct Square {
        int x, y, side;
    };
    Square BoxSquare()
    {
        const auto nodes = Tree();
        const Node *frame = Find(nodes, "#1", 0), *client = Find(nodes, "GenericHookClass", FID_CLIENT),
                   *box = Find(nodes, "#3", 257);
        EXPECT_TRUE(frame && client && box);
        if (!frame || !client || !box)
            return {0, 0, 0};
        const int side = 13; // the font's ascent and one
        return {frame->x + client->x + box->x + 1, frame->y + client->y + box->y + (box->cy - side) / 2, side};
    }
    // Dark pixels inside the square's line: the check mark.
    int MarkPixels(const Png& png, const Square& s)
    {
        int dark = 0;
        for (int x = s.x + 2; x < s.x + s.side - 2; ++x)
            for (int y = s.y + 2; y < s.y + s.side - 2; ++y)
                dark += Dark(png.At(x, y));
        return dark;
    }
    Desktop desktop_;
    ScopedTempDir out_;
    std::unique_ptr<TestProcess> program_;
    std::string initdlg_, loaded_;
};

TEST_F(ControlDialog, TreeShowsFrameClientAndCheckedBoxAndTheClientHadInitDlgFirst)
{
    // WM_INITDLG reached the client inside WinLoadDlg, naming the box as the window to focus.
    ASSERT_FALSE(initdlg_.empty());
    EXPECT_EQ(loaded_.substr(loaded_.size() - 2), " 1") << loaded_;
    EXPECT_NE(loaded_.find("loaded 0x"), std::string::npos);

    const auto nodes = Tree();
    ASSERT_FALSE(nodes.empty());
    const Node& frame = nodes.front();
    EXPECT_EQ(frame.cls, "#1");
    EXPECT_EQ(frame.text, "Generic Hook");
    // The template's style, and what the creation flags add (the frame's icon and task list).
    EXPECT_EQ(frame.style & 0x90000090u, 0x90000090u);
    EXPECT_EQ(frame.style & FS_SIZEBORDER, 0u);
    // Dialog units at 7/4 and 15/8 pixels: at 10, 26 with a 180 x 31 inside.
    EXPECT_EQ(frame.x, 18);
    EXPECT_EQ(frame.y, 49);
    const Node* client = Find(nodes, "GenericHookClass", FID_CLIENT);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->depth, 1);
    EXPECT_EQ(client->cx, 315);
    EXPECT_EQ(client->cy, 58);
    const Node* box = Find(nodes, "#3", 257);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->depth, 2) << "the box is the client's child";
    EXPECT_EQ(box->text, "Turns hook on and off");
    EXPECT_EQ(box->style, 0x80020002u);
    EXPECT_EQ(box->checked, "1");
    EXPECT_EQ(initdlg_, "WM_INITDLG " + box->handle);
    EXPECT_EQ((std::vector<int>{box->x, box->y, box->cx, box->cy}), (std::vector<int>{16, 21, 280, 19}));
    // The frame controls its creation flags ask for, and no maximise button among them.
    EXPECT_NE(Find(nodes, "#9", FID_TITLEBAR), nullptr);
    EXPECT_NE(Find(nodes, "", FID_SYSMENU), nullptr);
    const Node* minmax = Find(nodes, "", FID_MINMAX);
    ASSERT_NE(minmax, nullptr);
    EXPECT_EQ(minmax->cx, minmax->cy) << "one button wide: minimise alone";
}

TEST_F(ControlDialog, ClickAndSpaceToggleTheBoxAndTheClientHearsBnClicked)
{
    ASSERT_EQ(CheckedBecomes("1"), "1");
    // The dialog gave the box the focus: Space acts on it from the start.
    ASSERT_EQ(desktop_.Pmctl({"key", "Space"}).status, 0);
    EXPECT_EQ(ReadUntil(*program_, "WM_CONTROL"), "WM_CONTROL 257 1 0");
    EXPECT_EQ(CheckedBecomes("0"), "0");

    auto click = desktop_.Pmctl({"click", "Generic Hook", "--text", "Turns hook on and off"});
    ASSERT_EQ(click.status, 0) << click.err;
    EXPECT_EQ(ReadUntil(*program_, "WM_CONTROL"), "WM_CONTROL 257 1 1");
    EXPECT_EQ(CheckedBecomes("1"), "1");

    // Space acts on its release, not on its press.
    ASSERT_EQ(desktop_.Pmctl({"key", "--down", "Space"}).status, 0);
    ASSERT_EQ(desktop_.Pmctl({"click", "Generic Hook", "--id", "257"}).status, 0);
    EXPECT_EQ(ReadUntil(*program_, "WM_CONTROL"), "WM_CONTROL 257 1 0") << "the click, not the press of Space";
    ASSERT_EQ(desktop_.Pmctl({"key", "--up", "Space"}).status, 0);
    EXPECT_EQ(ReadUntil(*program_, "WM_CONTROL"), "WM_CONTROL 257 1 1");
    EXPECT_EQ(CheckedBecomes("1"), "1");
}

TEST_F(ControlDialog, ScreenShowsTitleBarAndTheBoxWithItsMarkAsItsStateIs)
{
    ASSERT_EQ(CheckedBecomes("1"), "1");
    const Square square = BoxSquare();
    const auto nodes = Tree();
    const Node &frame = nodes.front(), *title = Find(nodes, "#9", FID_TITLEBAR);
    ASSERT_NE(title, nullptr);
    const std::string file = out_.path() + "/dialog.png";

    // Painting follows in the program, and the title bar's repaint for the activation may come
    // after the box's: poll until both show.
    int marked = 0;
    bool active_title = false;
    for (int i = 0; i < 100 && (marked == 0 || !active_title); ++i) {
        ASSERT_EQ(desktop_.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        ASSERT_TRUE(png.ok());
        marked = MarkPixels(png, square);
        active_title = png.At(frame.x + title->x + 3, frame.y + title->y + 3) == 0x19408Cu;
        if (marked == 0 || !active_title)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(marked, 6) << "a check mark inside the box";
    {
        Png png(file);
        // The square's line is dark on every side; the title bar shows the active colour near its
        // left end, past the system-menu button.
        EXPECT_TRUE(Dark(png.At(square.x, square.y + square.side / 2)));
        EXPECT_TRUE(Dark(png.At(square.x + square.side - 1, square.y + square.side / 2)));
        EXPECT_TRUE(Dark(png.At(square.x + square.side / 2, square.y)));
        EXPECT_EQ(png.At(frame.x + title->x + 3, frame.y + title->y + 3), 0x19408Cu);
        // Some text is drawn right of the box, on the client's window colour.
        int text_pixels = 0;
        for (int x = square.x + square.side + 4; x < square.x + square.side + 60; ++x)
            for (int y = square.y - 2; y < square.y + square.side + 2; ++y)
                text_pixels += Dark(png.At(x, y));
        EXPECT_GT(text_pixels, 20);
    }

    ASSERT_EQ(desktop_.Pmctl({"click", "Generic Hook", "--id", "257"}).status, 0);
    ASSERT_EQ(CheckedBecomes("0"), "0");
    for (int i = 0; i < 100 && marked != 0; ++i) {
        ASSERT_EQ(desktop_.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        marked = MarkPixels(png, square);
        if (marked != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(marked, 0) << "the mark is gone";
}

TEST_F(ControlDialog, CloseReachesTheClientAndItsDefaultEndsTheProgram)
{
    const auto close = desktop_.Pmctl({"close", "Generic Hook"});
    ASSERT_EQ(close.status, 0) << close.err;
    EXPECT_EQ(ReadUntil(*program_, "WM_CLOSE"), "WM_CLOSE");
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(desktop_.Pmctl({"wait", "Generic Hook", "--gone", "--timeout", "10"}).status, 0);
}

} // namespace
} // namespace pm::test
