// The edit control end to end on a headless desktop: keys typed and pressed by pmctl, clicks and a
// drag and a double click through the desktop's pointer, the whole text read back by pmctl text
// (raw and --json), and a screenshot of long lines with both bars scrolled to the middle.
#include "desktop_fixture.h"
#include "screenshot_png.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

namespace pm::test {
namespace {

constexpr int kRowHeight = 15;
class MleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_ = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_MLE_CLIENT});
        ASSERT_EQ(client_->ReadLine(), "ready");
        // The window is shown and has the focus once the desktop lists it as active.
        for (int i = 0; i < 500 && Active() != "MleHost"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Active(), "MleHost");
        ASSERT_TRUE(FindControl());
    }

    // The control's place on the screen (the platform's coordinates: origin at the lower left, y
    // up), from the window tree: each line is indented by its depth and holds x and y relative to
    // its parent.
    bool FindControl()
    {
        const auto out = desktop_.Pmctl({"tree", "MleHost"});
        std::vector<std::pair<int, int>> origin_at_depth;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t depth = line.find_first_not_of(' ') / 2;
            std::vector<std::string> f;
            std::istringstream fields(line.substr(depth * 2));
            for (std::string x; std::getline(fields, x, '\t');)
                f.push_back(x);
            if (f.size() < 8)
                continue;
            origin_at_depth.resize(depth + 1);
            const auto [px, py] = depth ? origin_at_depth[depth - 1] : std::pair<int, int>{0, 0};
            origin_at_depth[depth] = {px + std::stoi(f[4]), py + std::stoi(f[5])};
            if (f[2] == "100") {
                std::tie(mle_x_, mle_y_) = origin_at_depth[depth];
                mle_cx_ = std::stoi(f[6]);
                mle_cy_ = std::stoi(f[7]);
                return true;
            }
        }
        return false;
    }

    // The screen point of the middle of row `row` (0 at the top), `x` pixels into the text.
    int ScreenX(int x) const { return mle_x_ + 1 + 2 + x; }
    int ScreenY(int row) const { return mle_y_ + mle_cy_ - 1 - row * kRowHeight - kRowHeight / 2; }

    std::string Active()
    {
        const auto out = desktop_.Pmctl({"windows"});
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');)
                f.push_back(x);
            if (f.size() >= 10 && f[4] == "1")
                return f[9];
        }
        return {};
    }

    std::string Text(const std::string& window = "MleHost")
    {
        return desktop_.Pmctl({"text", window, "--id", "100"}).out;
    }

    // Injected input is queued behind what the program already has, and pmctl text overtakes it:
    // the text is read until it shows what the input should have made.
    ::testing::AssertionResult TextBecomes(const std::string& expected, const std::string& window = "MleHost")
    {
        std::string got;
        for (int i = 0; i < 500; ++i) {
            if ((got = Text(window)) == expected)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ::testing::AssertionFailure() << "the text is \"" << got << "\", not \"" << expected << "\"";
    }

    std::string Clipboard() { return desktop_.Pmctl({"clipboard"}).out; }

    void Pmctl(const std::vector<std::string>& args)
    {
        const auto out = desktop_.Pmctl(args);
        ASSERT_EQ(out.status, 0) << out.err;
    }

    std::string Ask(const std::string& command, const std::string& prefix)
    {
        client_->WriteLine(command);
        // A load of one character per message is slow in the sanitizers' builds.
        return ReadUntil(*client_, prefix, 60000);
    }

    Desktop desktop_;
    Injector injector_{desktop_};
    std::unique_ptr<TestProcess> client_;
    int mle_x_ = 0, mle_y_ = 0, mle_cx_ = 0, mle_cy_ = 0;
};

TEST_F(MleEndToEnd, KeysTypedThroughTheDesktopEditTheText)
{
    struct Step {
        std::vector<std::string> pmctl;
        std::string text;
    } steps[] = {
        {{"type", "hello world"}, "hello world"},
        {{"key", "Enter"}, "hello world\r"},
        {{"type", "second line"}, "hello world\rsecond line"},
        // Up keeps the column; End, then Shift+Left five times selects "world", which typing replaces.
        {{"key", "Up", "End", "shift+Left", "shift+Left", "shift+Left", "shift+Left", "shift+Left"},
         "hello world\rsecond line"},
        {{"type", "there"}, "hello there\rsecond line"},
        {{"key", "ctrl+End", "Backspace", "Backspace"}, "hello there\rsecond li"},
        {{"key", "ctrl+Home", "Delete", "Right", "Right", "Right", "Right", "Enter"}, "ello\r there\rsecond li"},
        {{"key", "ctrl+a", "ctrl+x"}, ""},
        {{"key", "ctrl+v", "ctrl+v"}, "ello\r there\rsecond liello\r there\rsecond li"},
        // The two pastes are one run of insertions at the cursor: one undo takes both, the next
        // brings them back.
        {{"key", "ctrl+z"}, ""},
        {{"key", "ctrl+z"}, "ello\r there\rsecond liello\r there\rsecond li"},
    };
    for (const auto& s : steps) {
        std::vector<std::string> args = s.pmctl;
        SCOPED_TRACE(args[0] + " " + args[1]);
        Pmctl(args);
        EXPECT_TRUE(TextBecomes(s.text));
    }
}

TEST_F(MleEndToEnd, ThePointerPlacesSelectsAndDoubleClicksWords)
{
    Pmctl({"type", "alpha beta gamma"});
    Pmctl({"key", "Enter"});
    Pmctl({"type", "delta"});
    ASSERT_TRUE(TextBecomes("alpha beta gamma\rdelta"));
    // pmctl click: the middle of the control is below the text, so the cursor goes to the end.
    Pmctl({"key", "ctrl+Home"});
    Pmctl({"click", "MleHost", "--id", "100"});
    Pmctl({"type", "!"});
    EXPECT_TRUE(TextBecomes("alpha beta gamma\rdelta!"));
    // A press at the first row's start, a drag to the second row's start and a release select the
    // first line and its line end, which typing replaces.
    injector_.Pointer(WM_MOUSEMOVE, ScreenX(0), ScreenY(0));
    injector_.Pointer(WM_BUTTON1DOWN, ScreenX(0), ScreenY(0));
    injector_.Pointer(WM_MOUSEMOVE, ScreenX(100), ScreenY(0) - 8);
    injector_.Pointer(WM_MOUSEMOVE, ScreenX(0), ScreenY(1));
    injector_.Pointer(WM_BUTTON1UP, ScreenX(0), ScreenY(1));
    Pmctl({"type", ">"});
    EXPECT_TRUE(TextBecomes(">delta!"));
    // Two presses in quick succession on "delta" select the word.
    Pmctl({"key", "ctrl+End"});
    Pmctl({"type", " epsilon"});
    ASSERT_TRUE(TextBecomes(">delta! epsilon"));
    // The two presses follow each other closely, so that a loaded machine still makes them one
    // double click.
    injector_.Pointer(WM_MOUSEMOVE, ScreenX(20), ScreenY(0));
    for (int press = 0; press < 2; ++press) {
        injector_.Pointer(WM_BUTTON1DOWN, ScreenX(20), ScreenY(0));
        injector_.Pointer(WM_BUTTON1UP, ScreenX(20), ScreenY(0));
    }
    Pmctl({"type", "D"});
    EXPECT_TRUE(TextBecomes(">D! epsilon"));
}

TEST_F(MleEndToEnd, PmctlTextAndTreeGiveTheWholeTextAndJsonEscapesIt)
{
    // More than the 64 KiB that the platform's window-text query carries: 700 lines of 100.
    ASSERT_EQ(Ask("fill 700 100 lines", "filled"), "filled");
    const std::string text = Text();
    EXPECT_EQ(text.size(), 700u * 100 + 699);
    EXPECT_EQ(text.substr(0, 8), "Line 1: ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 699);
    EXPECT_EQ(text.substr(text.rfind('\r') + 1, 10), "Line 700: ");
    // The tree shows the control's text as its window text, whole; its line ends are CRs, so the
    // control's line stays one line of the tree.
    const auto tree = desktop_.Pmctl({"tree", "MleHost"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    std::istringstream lines(tree.out);
    std::string control;
    for (std::string line; std::getline(lines, line);)
        if (line.find("\t#10\t100\t") != std::string::npos)
            control = line;
    ASSERT_FALSE(control.empty()) << tree.out.substr(0, 2000);
    EXPECT_TRUE(control.substr(control.rfind('\t') + 1) == text) << control.size() << " bytes";
    const auto json_tree = desktop_.Pmctl({"--json", "tree", "MleHost"});
    ASSERT_EQ(json_tree.status, 0) << json_tree.err;
    EXPECT_NE(json_tree.out.find("\"text\":\"Line 1: " + text.substr(8, 92) + "\\rLine 2: "), std::string::npos);
    EXPECT_NE(json_tree.out.find("\\rLine 700: "), std::string::npos);
    // JSON escapes the line ends, quotes and backslashes, and gives the text as one string.
    Pmctl({"key", "ctrl+a", "Delete"});
    ASSERT_TRUE(TextBecomes(""));
    Pmctl({"type", "say \"hi\" \\"});
    Pmctl({"key", "Enter"});
    ASSERT_TRUE(TextBecomes("say \"hi\" \\\r"));
    const auto json = desktop_.Pmctl({"--json", "text", "MleHost", "--id", "100"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"text\":\"say \\\"hi\\\" \\\\\\r\""), std::string::npos) << json.out;
}

// Naming a window fetches no text of it: pmctl key, type and click find a title or a top-level
// handle in the desktop's list and a child's handle in its program's tree without the edit
// fields' contents, so that they are done while the program's window thread is busy, whatever its
// text (before, each named window's tree carried the edit field's whole text, 100 ms for 16 MiB).
// A tree, which carries the content, waits for that thread.
TEST_F(MleEndToEnd, NamingAWindowFetchesNoTextOfIt)
{
    ASSERT_EQ(Ask("fill 20 100 lines", "filled"), "filled");
    std::string control;
    std::istringstream lines(desktop_.Pmctl({"tree", "MleHost"}).out);
    for (std::string line; std::getline(lines, line) && control.empty();)
        if (line.find("\t#10\t100\t") != std::string::npos)
            control = line.substr(line.find("0x"), 10);
    ASSERT_FALSE(control.empty());
    const std::string go = ::testing::TempDir() + "mle_go_" + std::to_string(::getpid());
    std::remove(go.c_str());
    ASSERT_EQ(Ask("stall " + go, "stalled"), "stalled");

    const auto busy = desktop_.Pmctl({"--answer-timeout", "1", "tree", "MleHost"});
    EXPECT_EQ(busy.status, 1) << "the tree waits for the edit field's thread";
    const std::vector<std::string> named[] = {
        {"key", "--to", "MleHost", "a"}, {"type", "--to", "MleHost", "b"},
        {"key", "--to", control, "c"},   {"type", "--to", control, "d"},
        {"click", "MleHost", "--id", "100"},
    };
    for (const auto& args : named) {
        std::vector<std::string> timed{"--answer-timeout", "1"};
        timed.insert(timed.end(), args.begin(), args.end());
        const auto out = desktop_.Pmctl(timed);
        EXPECT_EQ(out.status, 0) << ::testing::PrintToString(args) << ": " << out.err;
    }
    std::ofstream(go).put('\n');
    EXPECT_EQ(Ask("ping", "pong"), "pong");
    const std::string text = Text();
    EXPECT_NE(text.find("abcd"), std::string::npos) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    std::remove(go.c_str());
}

// Programs keep code page 850; pmctl speaks UTF-8 to the terminal and, with --raw, the code
// page's bytes. What the page lacks, or what is not UTF-8, is refused by name and changes nothing.
TEST_F(MleEndToEnd, PmctlTypesAndShowsNationalCharactersInTheTerminalsEncoding)
{
    Pmctl({"type", "éüßñö"});
    ASSERT_TRUE(Eventually([&] { return desktop_.Pmctl({"--raw", "text", "MleHost", "--id", "100"}).out == "\x82\x81\xE1\xA4\x94"; }))
        << Text();
    EXPECT_EQ(Text(), "éüßñö");
    Pmctl({"--raw", "type", "\x9B"});
    ASSERT_TRUE(TextBecomes("éüßñöø"));
    const auto json = desktop_.Pmctl({"--json", "text", "MleHost", "--id", "100"});
    EXPECT_NE(json.out.find("\"text\":\"éüßñöø\""), std::string::npos) << json.out;
    const auto raw_json = desktop_.Pmctl({"--raw", "--json", "text", "MleHost", "--id", "100"});
    EXPECT_EQ(raw_json.out, json.out) << "JSON is UTF-8 whatever the flag";
    const auto tree = desktop_.Pmctl({"tree", "MleHost"});
    EXPECT_NE(tree.out.find("\téüßñöø\n"), std::string::npos) << tree.out;
    EXPECT_NE(desktop_.Pmctl({"--raw", "tree", "MleHost"}).out.find("\t\x82\x81\xE1\xA4\x94\x9B\n"), std::string::npos);

    Pmctl({"key", "ctrl+a", "ctrl+c"});
    ASSERT_TRUE(Eventually([&] { return Clipboard() == "éüßñöø"; })) << Clipboard();
    EXPECT_EQ(desktop_.Pmctl({"--raw", "clipboard"}).out, "\x82\x81\xE1\xA4\x94\x9B");
    Pmctl({"clipboard", "--set", "Größe"});
    EXPECT_EQ(desktop_.Pmctl({"--raw", "clipboard"}).out, "Gr\x94\xE1" "e");
    Pmctl({"--raw", "clipboard", "--set", "\xA4"});
    EXPECT_EQ(Clipboard(), "ñ");

    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"type", "a€b"}, "pmctl: cannot type \"€\" (U+20AC): it has no form in code page 850\n"},
        {{"type", "😀"}, "pmctl: cannot type \"😀\" (U+1F600): it has no form in code page 850\n"},
        {{"type", "caf\xE9"}, "pmctl: cannot type the byte 0xE9, which is not UTF-8 (--raw takes the code page's bytes)\n"},
        {{"type", "a\x01"}, "pmctl: cannot type U+0001: no key types it\n"},
        {{"clipboard", "--set", "5 €"},
         "pmctl: cannot put \"€\" (U+20AC) on the clipboard: it has no form in code page 850\n"},
        {{"menu", "MleHost", "Datei", "Öffnen€"}, "pmctl: cannot choose \"€\" (U+20AC): it has no form in code page 850\n"},
    };
    for (const auto& r : refused) {
        const auto out = desktop_.Pmctl(r.args);
        EXPECT_EQ(out.status, 2) << r.err;
        EXPECT_EQ(out.err, r.err);
    }
    Pmctl({"key", "ctrl+End"});
    Pmctl({"type", "!"}); // behind anything a refused verb might have typed
    EXPECT_TRUE(TextBecomes("éüßñöø!"));
    EXPECT_EQ(Clipboard(), "ñ");

    // Titles too: listed, waited for and named in UTF-8.
    TestProcess other({PM_TEST_MLE_CLIENT, "Gr\x81\xE1" "e"});
    ASSERT_EQ(other.ReadLine(), "ready");
    Pmctl({"wait", "Grüße"});
    EXPECT_NE(desktop_.Pmctl({"windows"}).out.find("\tGrüße\n"), std::string::npos);
    EXPECT_NE(desktop_.Pmctl({"--raw", "windows"}).out.find("\tGr\x81\xE1" "e\n"), std::string::npos);
    Pmctl({"type", "--to", "Grüße", "ß"});
    EXPECT_TRUE(TextBecomes("ß", "Grüße"));
    EXPECT_EQ(desktop_.Pmctl({"--raw", "text", "Gr\x81\xE1" "e", "--id", "100"}).out, "\xE1");
}

// Cut, copy and paste go through the desktop: what one program copies, another pastes, after the
// first has been killed; a tool reads and sets the same text.
TEST_F(MleEndToEnd, TheClipboardIsTheDesktopsAndOutlivesTheProgramThatCopied)
{
    Pmctl({"type", "from the first"});
    ASSERT_TRUE(TextBecomes("from the first"));
    Pmctl({"key", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(Eventually([&] { return Clipboard() == "from the first"; }));
    TestProcess other({PM_TEST_MLE_CLIENT, "MleOther"});
    ASSERT_EQ(other.ReadLine(), "ready");
    client_->Kill(SIGKILL);
    client_->Wait();
    Pmctl({"wait", "MleHost", "--gone"});

    // The keys of both conventions, each step's text and clipboard.
    const struct {
        std::vector<std::string> keys;
        std::string text, clipboard;
    } steps[] = {
        {{"ctrl+v"}, "from the first", "from the first"},
        {{"shift+Home", "ctrl+Insert", "ctrl+End", "shift+Insert"}, "from the firstfrom the first", "from the first"},
        {{"shift+Left", "shift+Left", "shift+Left", "shift+Left", "shift+Left", "shift+Delete"}, "from the firstfrom the ",
         "first"},
        {{"ctrl+Home", "shift+Right", "ctrl+x", "End", "shift+Insert"}, "rom the firstfrom the f", "f"},
    };
    for (const auto& step : steps) {
        std::vector<std::string> args{"key", "--to", "MleOther"};
        args.insert(args.end(), step.keys.begin(), step.keys.end());
        SCOPED_TRACE(step.text);
        Pmctl(args);
        EXPECT_TRUE(TextBecomes(step.text, "MleOther"));
        EXPECT_EQ(Clipboard(), step.clipboard);
    }

    // A tool's text, pasted: CR LF and LF both end a line.
    Pmctl({"clipboard", "--set", "one\r\ntwo\nthree"});
    Pmctl({"key", "--to", "MleOther", "ctrl+a", "ctrl+v"});
    EXPECT_TRUE(TextBecomes("one\rtwo\rthree", "MleOther"));
    // The control's line ends reach the tool as the platform's CR LF.
    Pmctl({"key", "--to", "MleOther", "ctrl+a", "ctrl+Insert"});
    EXPECT_TRUE(Eventually([&] { return Clipboard() == "one\r\ntwo\r\nthree"; }));
    other.CloseInput();
    EXPECT_EQ(other.Wait(), 0);
}

// A selection larger than the clipboard holds is neither copied nor cut: the clipboard keeps its
// text and the control its own. The whole text, larger than any answer, is refused to pmctl text
// and tree with a clear error rather than cut.
TEST_F(MleEndToEnd, ASelectionTooLargeForTheClipboardLosesNothing)
{
    Pmctl({"clipboard", "--set", "kept"});
    // Over 64 MiB in one insertion, in lines of 16 KiB: a single line of 64 MiB would make each of
    // the control's paints and cursor blinks slow enough to keep pmctl waiting past its patience.
    constexpr long kLines = 4096, kWidth = 16384, kLength = kLines * kWidth + kLines - 1;
    // Room for the four characters pasted at the end.
    ASSERT_EQ(Ask("limit " + std::to_string(kLength + 4), "limit"), "limit 1");
    ASSERT_EQ(Ask("block " + std::to_string(kLines) + " " + std::to_string(kWidth), "block"),
              "block " + std::to_string(kLength));
    Pmctl({"key", "ctrl+a"});
    // The selection is made once the anchor has gone to the start.
    EXPECT_TRUE(Eventually([&] { return Ask("state", "state").rfind("state " + std::to_string(kLength) + " 0 ", 0) == 0; }));
    EXPECT_EQ(Ask("copy", "copy"), "copy 0");
    EXPECT_EQ(Ask("cut", "cut"), "cut 0");
    // The keys too; a later key that ends the selection shows they were handled.
    Pmctl({"key", "ctrl+c", "ctrl+x", "shift+Delete", "ctrl+Insert", "End"});
    EXPECT_TRUE(Eventually([&] {
        return Ask("state", "state").rfind("state " + std::to_string(kLength) + " " + std::to_string(kLength) + " ", 0) == 0;
    }));
    EXPECT_EQ(Ask("length", "length"), "length " + std::to_string(kLength));
    EXPECT_EQ(Clipboard(), "kept");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"text", "MleHost", "--id", "100"},
                                                 std::vector<std::string>{"tree", "MleHost"}}) {
        const auto out = desktop_.Pmctl(args);
        EXPECT_EQ(out.status, 1) << args[0];
        EXPECT_NE(out.err.find("larger than the 64 MiB"), std::string::npos) << out.err;
    }
    // What the clipboard holds still pastes.
    EXPECT_EQ(Ask("paste", "paste"), "paste 4");
}

// The thumb's extent along a bar, found by the face colour of its raised face.
std::pair<int, int> ThumbSpan(const Png& png, bool vertical, int across, int from, int to)
{
    const unsigned face = 0xD4D1CC; // kFace
    int first = -1, last = -1;
    for (int at = from; at < to; ++at) {
        const unsigned c = vertical ? png.At(across, at) : png.At(at, across);
        if (c == face) {
            if (first < 0)
                first = at;
            last = at;
        }
    }
    return {first, last};
}

TEST_F(MleEndToEnd, LongLinesWithBothBarsScrolledToTheMiddle)
{
    ASSERT_EQ(Ask("fill 120 400", "filled"), "filled");
    ASSERT_EQ(Ask("middle", "middle"), "middle");
    const std::string state = Ask("state", "state");
    std::istringstream in(state);
    std::string word;
    long cursor, anchor, first, vpos, vmax, hpos, hmax;
    in >> word >> cursor >> anchor >> first >> vpos >> vmax >> hpos >> hmax;
    EXPECT_GT(vmax, 0);
    EXPECT_GT(hmax, 0);
    EXPECT_EQ(vpos, vmax / 2);
    EXPECT_EQ(hpos, hmax / 2);
    // The client answered after its paints were made; the desktop shows them a frame later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string path = std::string(::testing::TempDir()) + "mle_middle-" + std::to_string(::getpid()) + ".png";
    Pmctl({"screenshot", path});
    Png png(path);
    ASSERT_TRUE(png.ok());
    // The vertical bar's thumb around the middle of its trough, the horizontal one's too.
    const int bar = 16;
    const int vx = mle_x_ + mle_cx_ - 1 - bar / 2;
    const int v_from = mle_y_ + 1 + bar + bar, v_to = mle_y_ + mle_cy_ - 1 - bar;
    const auto [v0, v1] = ThumbSpan(png, true, vx, v_from, v_to);
    ASSERT_GE(v0, 0) << "no vertical thumb";
    EXPECT_NEAR((v0 + v1) / 2, (v_from + v_to) / 2, 4);
    const int hy = mle_y_ + 1 + bar / 2;
    const int h_from = mle_x_ + 1 + bar, h_to = mle_x_ + mle_cx_ - 1 - bar - bar;
    const auto [h0, h1] = ThumbSpan(png, false, hy, h_from, h_to);
    ASSERT_GE(h0, 0) << "no horizontal thumb";
    EXPECT_NEAR((h0 + h1) / 2, (h_from + h_to) / 2, 4);
    std::printf("screenshot: %s\n", path.c_str());
}

// With a display the clipboard is the session's, both ways: what a program copies or pmctl sets is
// the X clipboard's text, in UTF-8, and what another program of the session copied is what pmctl
// reads and a paste inserts, in code page 850 as near as the page has it, with the platform's line
// ends. A headless desktop keeps its own, display or not.
TEST(MleOnADisplay, TheClipboardIsTheSessionsBothWays)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    const auto x_clipboard = [] { return RunProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out; };
    const auto x_copy = [](const std::string& text) {
        // In the foreground, so that it ends with the test; its chatter is left out.
        auto xclip = std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /usr/bin/xclip -i -selection clipboard -quiet 2>/dev/null"});
        xclip->WriteLine(text);
        xclip->CloseInput();
        return xclip; // serves the selection until another program takes it
    };
    {
        Desktop desktop({"--window"});
        TestProcess client({PM_TEST_MLE_CLIENT});
        ASSERT_EQ(client.ReadLine(), "ready");
        const auto pmctl = [&](const std::vector<std::string>& args) {
            const auto out = desktop.Pmctl(args);
            EXPECT_EQ(out.status, 0) << out.err;
            return out.out;
        };
        const auto text_becomes = [&](const std::string& bytes) {
            return Eventually([&] { return pmctl({"text", "MleHost", "--id", "100", "--raw"}) == bytes; });
        };

        pmctl({"clipboard", "--set", "Grüße, café"});
        EXPECT_EQ(x_clipboard(), "Grüße, café");
        pmctl({"type", "--to", "MleHost", "ñö ß"});
        ASSERT_TRUE(text_becomes("\xA4\x94 \xE1"));
        pmctl({"key", "--to", "MleHost", "ctrl+a", "ctrl+c"});
        EXPECT_TRUE(Eventually([&] { return x_clipboard() == "ñö ß"; })) << x_clipboard();

        auto xclip = x_copy("“Él” — 5 €, 日");
        ASSERT_TRUE(Eventually([&] { return x_clipboard() == "“Él” — 5 €, 日\n"; }));
        EXPECT_EQ(pmctl({"clipboard", "--raw"}), "\"\x90l\" -- 5 EUR, ?\r\n");
        EXPECT_EQ(pmctl({"clipboard"}), "\"\xC3\x89l\" -- 5 EUR, ?\r\n");
        pmctl({"key", "--to", "MleHost", "ctrl+a", "ctrl+v"});
        EXPECT_TRUE(text_becomes("\"\x90l\" -- 5 EUR, ?\r"));

        // A text larger than the display takes in one request goes in parts.
        ScopedTempDir files;
        const std::string large = files.path() + "/large";
        const std::size_t size = 20 << 20; // an X server takes at most 16 MiB in one request
        std::ofstream(large, std::ios::binary) << std::string(size, 'x');
        pmctl({"clipboard", "--raw", "--set-file", large});
        EXPECT_EQ(pmctl({"clipboard", "--raw"}).size(), size);
        EXPECT_TRUE(x_clipboard() == std::string(size, 'x')) << x_clipboard().size() << " bytes came";
        client.CloseInput();
        EXPECT_EQ(client.Wait(), 0);
    }
    Desktop headless({"--headless"});
    auto xclip = x_copy("the session's");
    ASSERT_TRUE(Eventually([&] { return x_clipboard() == "the session's\n"; })) << x_clipboard();
    ASSERT_EQ(headless.Pmctl({"clipboard", "--set", "the desktop's"}).status, 0);
    EXPECT_EQ(headless.Pmctl({"clipboard"}).out, "the desktop's");
    EXPECT_EQ(x_clipboard(), "the session's\n");
}

} // namespace
} // namespace pm::test
