// The edit control and the scroll bar in one process on a headless desktop: the messages a program
// sends, the keys and clicks a user makes (as the window procedures receive them), the scrolling that
// keeps the cursor in view, and the bars' commands to their owner.
#include "clipboard.h"
#include "draw.h"
#include "in_process.h"
#include "mle.h"
#include "mle_text_limit.h"
#include "screenshot_png.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pm::test::Heard;

// What the host hears of its bars: "vscroll ID COMMAND POSITION" (or hscroll), and of its edit
// fields: "control ID NOTIFICATION".
std::string ScrollLine(USHORT msg, USHORT id, USHORT command, SHORT pos)
{
    return std::string(msg == WM_VSCROLL ? "vscroll " : "hscroll ") + std::to_string(id) + " " + std::to_string(command) +
           " " + std::to_string(pos);
}

std::string ControlLine(USHORT id, USHORT notification)
{
    return "control " + std::to_string(id) + " " + std::to_string(notification);
}

// The commands of the scroll lines heard, each line's message and id checked against bar's.
std::vector<USHORT> Commands(const std::vector<std::string>& lines, const std::string& bar)
{
    std::vector<USHORT> commands;
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind(bar + " ", 0), 0u) << line;
        const auto command = line.substr(bar.size() + 1);
        commands.push_back(static_cast<USHORT>(std::stoul(command.substr(0, command.find(' ')))));
    }
    return commands;
}

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
        Heard().Add(ScrollLine(msg, SHORT1FROMMP(mp1), SHORT2FROMMP(mp2), static_cast<SHORT>(SHORT1FROMMP(mp2))));
        return nullptr;
    }
    if (msg == WM_CONTROL) {
        Heard().Add(ControlLine(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MPARAM P(long v) { return MPFROMLONG(v); }

class Controls : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("ControlHost"), HostProc, 0, 0));
        host_ = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("ControlHost"), const_cast<PSZ>("Host"), WS_VISIBLE,
                                20, 20, 400, 300, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(host_, NULLHANDLE);
    }

    // An edit control of 300 x 150 pixels in the host, owned by it: 8 rows show with a horizontal
    // bar, 9 without.
    HWND Mle(ULONG style = MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, const char* text = nullptr)
    {
        const HWND mle = WinCreateWindow(host_, WC_MLE, const_cast<PSZ>(text), WS_VISIBLE | style, 10, 10, 300, 150,
                                         host_, HWND_TOP, 100, nullptr, nullptr);
        // EXPECT is needed here, because ASSERT expands to a plain return and cannot be used in a
        // function that returns a value.
        EXPECT_NE(mle, NULLHANDLE);
        return mle;
    }

    // Reads the content through the control's own function rather than by message, so it serves as
    // an independent check. A window that is no edit control yields a marker text, which makes the
    // comparison fail readably instead of throwing.
    static std::string Text(HWND mle) { return pm::controls::MleWholeText(mle).value_or("<not an MLE>"); }
    static long Send(HWND hwnd, USHORT msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr)
    {
        // The reply macro gives an unsigned value; as a signed long it compares with plain integer
        // literals.
        return static_cast<long>(LONGFROMMR(WinSendMsg(hwnd, msg, mp1, mp2)));
    }
    // The moving end of the selection, which lies before the anchor when the selection was made
    // backwards.
    static long Cursor(HWND mle) { return Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)); }

    // A key as the desktop delivers it (down only: the control acts on the press).
    static void Key(HWND hwnd, USHORT vk, USHORT ch = 0, USHORT extra = 0)
    {
        // The flags say which halves of the second parameter count. Backspace passed as
        // VK_BACKSPACE with 8 sets both KC_VIRTUALKEY and KC_CHAR, a typed letter sets only
        // KC_CHAR, and Ctrl+X is the character 'x' with KC_CTRL added.
        const USHORT fs = static_cast<USHORT>((vk ? KC_VIRTUALKEY : 0) | (ch ? KC_CHAR : 0) | extra);
        WinSendMsg(hwnd, WM_CHAR, MPFROMSH2CH(fs, 1, 0), MPFROM2SHORT(ch, vk));
    }
    static void Type(HWND hwnd, const std::string& s)
    {
        // The cast to unsigned char keeps a character above 127 from being sign-extended into a
        // different 16-bit code.
        for (char c : s)
            Key(hwnd, 0, static_cast<unsigned char>(c));
    }
    // The point is relative to the window, with y counted upwards from its bottom edge.
    // Coordinates are packed as 16-bit halves, so a negative y, as in a drag below the window, has
    // to be read back as signed.
    static void Mouse(HWND hwnd, USHORT msg, LONG x, LONG y, USHORT kc = 0)
    {
        WinSendMsg(hwnd, msg, MPFROM2SHORT(x, y), MPFROM2SHORT(0, kc));
    }

    // An edit control of the given size at (x, y) in the host.
    HWND MleAt(ULONG style, LONG x, LONG y, LONG cx, LONG cy, USHORT id)
    {
        const HWND mle = WinCreateWindow(host_, WC_MLE, nullptr, WS_VISIBLE | style, x, y, cx, cy, host_, HWND_TOP, id,
                                         nullptr, nullptr);
        EXPECT_NE(mle, NULLHANDLE);
        return mle;
    }

    // The screen once the queue has run its paints and the desktop has shown them.
    std::unique_ptr<pm::test::Png> Screen(const std::string& name)
    {
        RunUntilIdle();
        const std::string path = std::string(::testing::TempDir()) + name + "-" + std::to_string(::getpid()) + ".png";
        EXPECT_EQ(desktop_.Pmctl({"screenshot", path}).status, 0);
        return std::make_unique<pm::test::Png>(path);
    }

    // The offset of every row's start, walked with Home and Down from the text's start, and the
    // offset where Down stops at the end.
    static std::vector<long> RowWalk(HWND mle)
    {
        std::vector<long> starts;
        Key(mle, VK_HOME, 0, KC_CTRL);
        for (long last = -1;;) {
            Key(mle, VK_HOME);
            const long at = Cursor(mle);
            if (at == last)
                break;
            starts.push_back(at);
            last = at;
            Key(mle, VK_DOWN);
        }
        return starts;
    }

    HWND host_ = 0;
};

// One message to a control that holds `initial` with the selection from anchor to cursor.
struct MessageCase {
    const char* what;
    const char* initial;
    long anchor, cursor;
    long limit; // 0: the default
    USHORT msg; // MLM_INSERT (text) or MLM_DELETE (start, count)
    const char* text;
    long start, count;
    // The expected reply: for an insert the characters stored, for a delete the characters really
    // removed. "a\r\nb\nc" has six characters but replies 5, because its CR LF is stored as one
    // CR.
    long result;
    const char* after;
    long cursor_after;
};

TEST_F(Controls, MessagesChangeTheTextAsTheyPromise)
{
    const MessageCase cases[] = {
        {"insert where the cursor was moved", "abcdef", 2, 2, 0, MLM_INSERT, "XY", 0, 0, 2, "abXYcdef", 4},
        {"CR breaks lines", "", 0, 0, 0, MLM_INSERT, "one\rtwo\rthree", 0, 0, 13, "one\rtwo\rthree", 13},
        {"CR LF and LF are stored as CR", "", 0, 0, 0, MLM_INSERT, "a\r\nb\nc", 0, 0, 5, "a\rb\rc", 5},
        {"an empty text inserts nothing", "abc", 1, 1, 0, MLM_INSERT, "", 0, 0, 0, "abc", 1},
        {"an empty text leaves a selection", "abc", 0, 3, 0, MLM_INSERT, "", 0, 0, 0, "abc", 3},
        {"a selection is replaced", "hello world", 6, 11, 0, MLM_INSERT, "there", 0, 0, 5, "hello there", 11},
        {"a backward selection too", "hello world", 11, 6, 0, MLM_INSERT, "you", 0, 0, 3, "hello you", 9},
        {"delete of more than the text holds", "abc", 0, 0, 0, MLM_DELETE, nullptr, 1, 65536, 2, "a", 0},
        {"the viewer's Clear", "abc\rdef", 7, 7, 0, MLM_DELETE, nullptr, 0, 65536, 7, "", 0},
        {"delete at the end", "abc", 3, 3, 0, MLM_DELETE, nullptr, 3, 5, 0, "abc", 3},
        {"delete behind the end", "abc", 3, 3, 0, MLM_DELETE, nullptr, 10, 5, 0, "abc", 3},
        {"delete before the cursor moves it", "abcdef", 5, 5, 0, MLM_DELETE, nullptr, 0, 2, 2, "cdef", 3},
        {"insert at the text limit", "abcde", 5, 5, 5, MLM_INSERT, "x", 0, 0, 0, "abcde", 5},
        {"an insert past the limit takes nothing of it", "abcd", 4, 4, 5, MLM_INSERT, "xy", 0, 0, 0, "abcd", 4},
        {"an insert up to the limit", "abcd", 4, 4, 5, MLM_INSERT, "x", 0, 0, 1, "abcdx", 5},
        {"a replacement within the limit", "abcde", 0, 2, 5, MLM_INSERT, "XY", 0, 0, 2, "XYcde", 2},
        // A short text travels to another thread inside the message, a longer one by its address.
        {"fifteen characters", "ab", 1, 1, 0, MLM_INSERT, "0123456789abcde", 0, 0, 15, "a0123456789abcdeb", 16},
        {"sixteen characters", "ab", 1, 1, 0, MLM_INSERT, "0123456789abcdef", 0, 0, 16, "a0123456789abcdefb", 17},
        {"a line end at the fifteenth", "", 0, 0, 0, MLM_INSERT, "0123456789abc\r\n", 0, 0, 14, "0123456789abc\r", 14},
    };
    for (const bool other_thread : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(other_thread ? "sent from another thread" : "sent from the control's thread");
            const HWND mle = Mle();
            Send(mle, MLM_INSERT, MPFROMP(c.initial));
            if (c.limit) {
                ASSERT_EQ(Send(mle, MLM_SETTEXTLIMIT, P(c.limit)), TRUE) << c.what;
            }
            Send(mle, MLM_SETSEL, P(c.anchor), P(c.cursor));
            const auto edit = [&] {
                return c.msg == MLM_INSERT ? Send(mle, MLM_INSERT, MPFROMP(c.text))
                                           : Send(mle, MLM_DELETE, P(c.start), P(c.count));
            };
            long result = 0;
            if (other_thread) {
                std::atomic<bool> done{false};
                std::thread sender([&] {
                    result = edit();
                    done = true;
                });
                EXPECT_TRUE(RunUntil([&] { return done.load(); })) << c.what;
                sender.join();
            } else {
                result = edit();
            }
            EXPECT_EQ(result, c.result) << c.what;
            EXPECT_EQ(Text(mle), c.after) << c.what;
            EXPECT_EQ(Cursor(mle), c.cursor_after) << c.what;
            EXPECT_EQ(Send(mle, MLM_QUERYTEXTLENGTH), static_cast<long>(std::string(c.after).size())) << c.what;
            WinDestroyWindow(mle);
        }
    const HWND mle = Mle();
    EXPECT_EQ(Send(mle, MLM_INSERT, nullptr), 0) << "no text at all";
}

TEST_F(Controls, ReadOnlyRefusesTheUserButNotTheProgram)
{
    // A read-only view that a program fills is what the style is for: the viewer's loader would
    // stop at its first byte if MLM_INSERT were refused.
    const HWND mle = Mle(MLS_BORDER | MLS_READONLY, "fixed");
    EXPECT_EQ(Send(mle, MLM_QUERYREADONLY), TRUE);
    // Each refused key is given something to change: with the cursor at the end Backspace has a
    // character before it, and the later selection of 0 to 2 gives cut and Delete two characters.
    // Otherwise an unchanged text would prove nothing.
    Send(mle, MLM_SETSEL, P(5), P(5));
    Type(mle, "ab");
    Key(mle, VK_BACKSPACE, 8);
    Key(mle, VK_NEWLINE, '\r');
    Send(mle, MLM_SETSEL, P(0), P(2));
    Key(mle, 0, 'x', KC_CTRL); // cut
    Key(mle, VK_DELETE);
    EXPECT_EQ(Text(mle), "fixed");
    // The selection left from the cut is collapsed to the end, so that the insert appends instead
    // of replacing "fi".
    Send(mle, MLM_SETSEL, P(5), P(5));
    EXPECT_EQ(Send(mle, MLM_INSERT, MPFROMP("!")), 1);
    EXPECT_EQ(Text(mle), "fixed!");
    Key(mle, VK_HOME); // moving about still works
    EXPECT_EQ(Cursor(mle), 0);
    // The cursor is still at 0 from Home, so the character typed once the control is writable
    // lands in front of the text.
    EXPECT_EQ(Send(mle, MLM_SETREADONLY, MPFROMSHORT(FALSE)), TRUE);
    Type(mle, ">");
    EXPECT_EQ(Text(mle), ">fixed!");
}

TEST_F(Controls, LimitsSelectionUndoAndLines)
{
    const HWND mle = Mle();
    const long limit = static_cast<long>(pm::controls::DefaultTextLimit());
    EXPECT_EQ(Send(mle, MLM_QUERYTEXTLIMIT), limit) << "the memory's";
    EXPECT_GE(limit, 16L << 20);
    Send(mle, MLM_INSERT, MPFROMP("first line\rsecond\rthird"));
    EXPECT_EQ(Send(mle, MLM_SETTEXTLIMIT, P(5)), FALSE) << "below the length";
    EXPECT_EQ(Send(mle, MLM_QUERYTEXTLIMIT), limit);
    EXPECT_EQ(Send(mle, MLM_QUERYLINECOUNT), 3);
    EXPECT_EQ(Send(mle, MLM_CHARFROMLINE, P(1)), 11);
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(12)), 1);
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(-1)), 2) << "the cursor's line";
    Send(mle, MLM_SETSEL, P(17), P(11));
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 11);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), 17);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), 17);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINMAXSEL)), 11 | (17 << 16));
    char small[4];
    EXPECT_EQ(Send(mle, MLM_QUERYSELTEXT, MPFROMP(small), P(sizeof small)), 3) << "cut to the buffer";
    EXPECT_STREQ(small, "sec");
    EXPECT_EQ(Send(mle, MLM_INSERT, MPFROMP("2nd")), 3);
    EXPECT_EQ(Send(mle, MLM_QUERYUNDO), TRUE);
    EXPECT_EQ(Send(mle, MLM_UNDO), TRUE);
    EXPECT_EQ(Text(mle), "first line\rsecond\rthird");
    EXPECT_EQ(Send(mle, MLM_UNDO), TRUE) << "undo again redoes";
    EXPECT_EQ(Text(mle), "first line\r2nd\rthird");
    Send(mle, MLM_RESETUNDO);
    EXPECT_EQ(Send(mle, MLM_UNDO), FALSE);
    EXPECT_EQ(Send(mle, MLM_QUERYCHANGED), TRUE);
    EXPECT_EQ(Send(mle, MLM_SETCHANGED, MPFROMSHORT(FALSE)), TRUE);
    EXPECT_EQ(Send(mle, MLM_QUERYCHANGED), FALSE);
    Send(mle, MLM_INSERT, MPFROMP("x"));
    Send(mle, MLM_SETTEXTLIMIT, P(Send(mle, MLM_QUERYTEXTLENGTH)));
    Heard().Clear();
    EXPECT_EQ(Send(mle, MLM_INSERT, MPFROMP("y")), 0);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {ControlLine(100, MLN_TEXTOVERFLOW)}));
    // A key at the limit is refused and told as a program's text is; read-only refuses it untold.
    const std::string full = Text(mle);
    Type(mle, "z");
    EXPECT_EQ(Text(mle), full);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {ControlLine(100, MLN_TEXTOVERFLOW)})) << "typed at the limit";
    Send(mle, MLM_SETREADONLY, MPFROMSHORT(TRUE));
    Type(mle, "z");
    EXPECT_EQ(Text(mle), full);
    EXPECT_TRUE(Heard().Take().empty()) << "typed into a read-only text";
}

TEST_F(Controls, ExportGivesTheChosenLineEndsInPieces)
{
    const HWND mle = Mle();
    Send(mle, MLM_INSERT, MPFROMP("ab\rcd\r"));
    // With room for 3 bytes, "ab" leaves one byte, too few for CR LF, so the first piece stops at
    // 2. Then "\r\nc" and "d\r\n" fill the buffer, and the position in the text goes 0, 2, 4, 6.
    struct Case {
        USHORT format;
        ULONG buffer;
        std::vector<std::string> pieces;
    } cases[] = {
        {MLFIE_CFTEXT, 64, {"ab\r\ncd\r\n"}},
        {MLFIE_NOTRANS, 64, {"ab\rcd\r"}},
        // A CR LF is never split between two pieces.
        {MLFIE_CFTEXT, 3, {"ab", "\r\nc", "d\r\n"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Send(mle, MLM_FORMAT, MPFROMSHORT(c.format)), TRUE);
        std::vector<char> buffer(c.buffer + 1, '\0');
        ASSERT_EQ(Send(mle, MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()), P(c.buffer + 1)), TRUE);
        IPT at = 0;
        std::vector<std::string> got;
        // The control advances the position through the pointer, in stored characters and not in
        // bytes written: 6 for the whole text even when 8 bytes come out. The bound of 10 rounds
        // ends the loop if an export makes no progress.
        for (int i = 0; i < 10 && at < Send(mle, MLM_QUERYTEXTLENGTH); ++i) {
            // The count is read and written: it goes in as the room available and comes back as
            // the room left, so it is set again each round. Exporting 8 bytes into 64 leaves 56.
            ULONG count = c.buffer;
            const long n = Send(mle, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count));
            EXPECT_EQ(count, c.buffer - n);
            got.emplace_back(buffer.data(), n);
        }
        EXPECT_EQ(got, c.pieces) << c.format << " " << c.buffer;
    }
}

// The window text of an edit control is its content, both ways, as a program asks for any window's.
TEST_F(Controls, TheWindowTextIsTheControlsText)
{
    const HWND mle = Mle(MLS_BORDER, "made with this");
    char buffer[32];
    EXPECT_EQ(WinQueryWindowTextLength(mle), 14);
    EXPECT_EQ(WinQueryWindowText(mle, sizeof buffer, buffer), 14);
    EXPECT_STREQ(buffer, "made with this");
    // Setting the window text replaces the whole content. The CR stays a single character, so the
    // length is 7.
    ASSERT_TRUE(WinSetWindowText(mle, const_cast<PSZ>("one\rtwo")));
    EXPECT_EQ(Text(mle), "one\rtwo");
    EXPECT_EQ(WinQueryWindowTextLength(mle), 7);
    // A short buffer gets what fits, zero-terminated.
    EXPECT_EQ(WinQueryWindowText(mle, 4, buffer), 3);
    EXPECT_STREQ(buffer, "one");
}

TEST_F(Controls, CutCopyAndPasteGoThroughTheDesktopsClipboard)
{
    // Both controls cover the same rectangle, which does not matter because every message names
    // its window.
    const HWND a = Mle(), b = Mle();
    Send(a, MLM_INSERT, MPFROMP("take this"));
    Send(a, MLM_SETSEL, P(5), P(9));
    EXPECT_EQ(Send(a, MLM_COPY), 4);
    EXPECT_EQ(pm::win::ClipboardText(), "this");
    EXPECT_EQ(Send(b, MLM_PASTE), 4);
    EXPECT_EQ(Text(b), "this");
    // Nothing selected: nothing copied, and the clipboard keeps its text.
    Send(a, MLM_SETSEL, P(2), P(2));
    EXPECT_EQ(Send(a, MLM_COPY), 0);
    EXPECT_EQ(Send(a, MLM_CUT), 0);
    EXPECT_EQ(pm::win::ClipboardText(), "this");
    // Cuts "take " with its blank, leaving "this" in the first control. Pasted at the start of the
    // second, it rebuilds "take this".
    Send(a, MLM_SETSEL, P(0), P(5));
    EXPECT_EQ(Send(a, MLM_CUT), 5);
    EXPECT_EQ(Text(a), "this");
    Key(b, VK_HOME);
    Key(b, 0, 'v', KC_CTRL);
    EXPECT_EQ(Text(b), "take this");
    Send(b, MLM_SETSEL, P(0), P(4));
    EXPECT_EQ(Send(b, MLM_CLEAR), 4);
    EXPECT_EQ(Text(b), " this");

    // Line ends travel as the platform's CR LF and come back as the control's CR.
    Send(a, MLM_SETSEL, P(0), P(4));
    Send(a, MLM_INSERT, MPFROMP("one\rtwo"));
    Send(a, MLM_SETSEL, P(0), P(7));
    // The reply counts the control's characters, 7, though the clipboard receives 8 because the CR
    // becomes CR LF. The paste below likewise reports 7.
    EXPECT_EQ(Send(a, MLM_COPY), 7);
    EXPECT_EQ(pm::win::ClipboardText(), "one\r\ntwo");
    Send(b, MLM_SETSEL, P(0), P(5));
    EXPECT_EQ(Send(b, MLM_PASTE), 7);
    EXPECT_EQ(Text(b), "one\rtwo");
}

TEST_F(Controls, KeysEditAndMoveTheCursor)
{
    const HWND mle = Mle();
    Type(mle, "hello");
    Key(mle, VK_NEWLINE, '\r');
    Type(mle, "world");
    EXPECT_EQ(Text(mle), "hello\rworld");
    // The key carries both a virtual key and the character 8, and must still act once: one letter
    // goes and no control character is inserted.
    Key(mle, VK_BACKSPACE, 8);
    EXPECT_EQ(Text(mle), "hello\rworl");
    Key(mle, VK_UP);
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(-1)), 0);
    Key(mle, VK_HOME);
    EXPECT_EQ(Cursor(mle), 0);
    Key(mle, VK_DELETE);
    EXPECT_EQ(Text(mle), "ello\rworl");
    Key(mle, VK_END);
    EXPECT_EQ(Cursor(mle), 4);
    Key(mle, VK_RIGHT);
    EXPECT_EQ(Cursor(mle), 5) << "over the line end";
    // Selects "wo" from offset 5 to 7; the letter typed next replaces both, leaving 8 characters
    // in all.
    Key(mle, VK_RIGHT, 0, KC_SHIFT);
    Key(mle, VK_RIGHT, 0, KC_SHIFT);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINMAXSEL)), 5 | (7 << 16));
    Type(mle, "W");
    EXPECT_EQ(Text(mle), "ello\rWrl");
    Key(mle, VK_HOME, 0, KC_CTRL);
    EXPECT_EQ(Cursor(mle), 0);
    Key(mle, VK_END, 0, KC_CTRL | KC_SHIFT);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINMAXSEL)), 0 | (8 << 16));
    Key(mle, 0, 'z', KC_CTRL);
    EXPECT_EQ(Text(mle), "ello\rworl") << "Ctrl+Z undoes the typed W";
    // Page Down moves by a page of rows: 8 rows show, so 7 at a time.
    Send(mle, MLM_SETSEL, P(0), P(Send(mle, MLM_QUERYTEXTLENGTH)));
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "line " + std::to_string(i) + "\r";
    Send(mle, MLM_INSERT, MPFROMP(many.c_str()));
    Key(mle, VK_HOME, 0, KC_CTRL);
    Key(mle, VK_PAGEDOWN);
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(-1)), 7);
    Key(mle, VK_PAGEDOWN);
    Key(mle, VK_PAGEUP);
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(-1)), 7);
    Key(mle, VK_DOWN, 0, KC_SHIFT);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), Send(mle, MLM_CHARFROMLINE, P(7)));
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(-1)), 8);
}

// A press puts the cursor at the nearer edge of the character under it: before it on the
// character's left half, after it on its right half, for glyphs of even and of odd advance, on the
// first row and on a later one. Each glyph stands at whole pixels, its advance rounded; only pixels
// wholly inside one half are pressed, the one across the middle of an odd advance belongs to either.
TEST_F(Controls, APressOnACharactersRightHalfPutsTheCursorAfterIt)
{
    const HWND mle = Mle(MLS_BORDER);
    const std::string first = "WaWim.", second = "mWai";
    Send(mle, MLM_INSERT, MPFROMP((first + "\r" + second).c_str()));
    const LONG text_left = 1 + 2; // the border and the margin
    const struct {
        const std::string& text;
        long start;
        LONG y; // the middle of the row
    } rows[] = {{first, 0, 150 - 1 - 7}, {second, static_cast<long>(first.size()) + 1, 150 - 1 - 7 - 15}};
    for (const auto& row : rows) {
        LONG left = text_left;
        for (std::size_t k = 0; k < row.text.size(); ++k) {
            const LONG advance = pm::draw::TextWidth(row.text.substr(k, 1));
            ASSERT_GE(advance, 3) << "wide enough for a pixel in each half";
            const long before = row.start + static_cast<long>(k), after = before + 1;
            const struct {
                const char* where;
                LONG x;
                long cursor;
            } presses[] = {
                {"its left edge", left, before},
                {"the last pixel of its left half", left + advance / 2 - 1, before},
                {"the first pixel of its right half", left + (advance + 1) / 2, after},
                {"its right edge", left + advance - 1, after},
            };
            for (const auto& press : presses) {
                SCOPED_TRACE(std::string(1, row.text[k]) + " (advance " + std::to_string(advance) + ") at " +
                             press.where);
                Mouse(mle, WM_BUTTON1DOWN, press.x, row.y);
                Mouse(mle, WM_BUTTON1UP, press.x, row.y);
                EXPECT_EQ(Cursor(mle), press.cursor);
            }
            left += advance;
        }
    }
}

TEST_F(Controls, PointerPlacesDragsAndSelectsWords)
{
    const HWND mle = Mle(MLS_BORDER);
    Send(mle, MLM_INSERT, MPFROMP("alpha beta gamma\rsecond line"));
    // Row 0 is the top one: y of its middle is the window's height less the border and half a row.
    const LONG row0 = 150 - 1 - 7, row1 = row0 - 15;
    // The first line has 16 characters and a CR, so the second starts at 17. The press also takes
    // the capture, which keeps a drag coming to the control outside its window, and the focus.
    Mouse(mle, WM_BUTTON1DOWN, 3, row1);
    EXPECT_EQ(Cursor(mle), 17) << "the start of the second line";
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), mle);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), mle);
    // The button is still down, so the move extends the selection: the anchor stays at 17 and the
    // cursor goes to 0.
    Mouse(mle, WM_MOUSEMOVE, 3, row0);
    Mouse(mle, WM_BUTTON1UP, 3, row0);
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), NULLHANDLE);
    EXPECT_EQ(Send(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), 17);
    EXPECT_EQ(Cursor(mle), 0) << "dragged up to the first line's start";
    // A point far right of a line is its end.
    Mouse(mle, WM_BUTTON1DOWN, 290, row0);
    Mouse(mle, WM_BUTTON1UP, 290, row0);
    EXPECT_EQ(Cursor(mle), 16);
    // A double click on "beta" selects it.
    Mouse(mle, WM_BUTTON1DBLCLK, 3 + 50, row0);
    char word[16];
    Send(mle, MLM_QUERYSELTEXT, MPFROMP(word), P(sizeof word));
    EXPECT_STREQ(word, "beta");
}

TEST_F(Controls, TheViewFollowsTheCursorAndTheBarsShowIt)
{
    const HWND mle = Mle();
    const HWND vbar = WinWindowFromID(mle, FID_VERTSCROLL), hbar = WinWindowFromID(mle, FID_HORZSCROLL);
    ASSERT_NE(vbar, NULLHANDLE);
    ASSERT_NE(hbar, NULLHANDLE);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line " + std::to_string(i) + (i == 50 ? std::string(300, 'w') : std::string()) + "\r";
    // One character per message makes the view follow the cursor at each step, including out along
    // the wide line and back to the left edge after it.
    for (char c : text) {
        const char one[2] = {c, 0};
        ASSERT_EQ(Send(mle, MLM_INSERT, MPFROMP(one)), 1);
    }
    // 100 line ends: 101 lines, the cursor on the last, the view on the last 8 (one row less than
    // 9 fits with the horizontal bar).
    const long rows = 8;
    // With 101 lines and 8 visible rows the first one shown is 93. That is also the end of the
    // bar's range, so the thumb sits at the very bottom.
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(Send(mle, MLM_QUERYFIRSTCHAR))), 101 - rows);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(vbar, SBM_QUERYPOS, nullptr, nullptr)), 101 - rows);
    EXPECT_EQ(SHORT2FROMMR(WinSendMsg(vbar, SBM_QUERYRANGE, nullptr, nullptr)), 101 - rows);
    // The wide line has only 307 characters, so the bar's unit is finer than a character.
    EXPECT_GT(SHORT2FROMMR(WinSendMsg(hbar, SBM_QUERYRANGE, nullptr, nullptr)), 1500) << "the widest line";
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(hbar, SBM_QUERYPOS, nullptr, nullptr)), 0);
    // The bar's commands scroll without moving the cursor.
    WinSendMsg(mle, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(40, SB_SLIDERPOSITION));
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(Send(mle, MLM_QUERYFIRSTCHAR))), 40);
    // One line takes the view from 40 to 41, and a page adds 7 more, one row less than is visible,
    // giving 48.
    WinSendMsg(mle, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_LINEDOWN));
    WinSendMsg(mle, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(0, SB_PAGEDOWN));
    EXPECT_EQ(Send(mle, MLM_LINEFROMCHAR, P(Send(mle, MLM_QUERYFIRSTCHAR))), 41 + rows - 1);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(vbar, SBM_QUERYPOS, nullptr, nullptr)), 41 + rows - 1);
    EXPECT_EQ(Cursor(mle), static_cast<long>(text.size()));
    // The end of the long line brings the view right; Home brings it back.
    Send(mle, MLM_SETSEL, P(Send(mle, MLM_CHARFROMLINE, P(51)) - 1), P(Send(mle, MLM_CHARFROMLINE, P(51)) - 1));
    Send(mle, MLM_QUERYFIRSTCHAR);
    EXPECT_GT(SHORT1FROMMR(WinSendMsg(hbar, SBM_QUERYPOS, nullptr, nullptr)), 1500);
    Key(mle, VK_HOME);
    Send(mle, MLM_QUERYFIRSTCHAR);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(hbar, SBM_QUERYPOS, nullptr, nullptr)), 0);
    // Clearing brings everything back to the start.
    Send(mle, MLM_DELETE, P(0), P(65536));
    EXPECT_EQ(Send(mle, MLM_QUERYFIRSTCHAR), 0);
    EXPECT_EQ(SHORT2FROMMR(WinSendMsg(vbar, SBM_QUERYRANGE, nullptr, nullptr)), 0);
    EXPECT_EQ(SHORT2FROMMR(WinSendMsg(hbar, SBM_QUERYRANGE, nullptr, nullptr)), 0);
}

TEST_F(Controls, WordWrapBreaksRowsAtBlanks)
{
    const HWND mle = Mle(MLS_BORDER | MLS_VSCROLL | MLS_WORDWRAP);
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word" + std::to_string(i) + " ";
    Send(mle, MLM_INSERT, MPFROMP(words.c_str()));
    // Without a CR the text is one line, however many rows it is wrapped into: line queries count
    // line ends, not rows.
    EXPECT_EQ(Send(mle, MLM_QUERYLINECOUNT), 1);
    // The rows of the one line: Home and End stay in the cursor's row, which starts with a word.
    Key(mle, VK_HOME);
    const long row_start = Cursor(mle);
    EXPECT_GT(row_start, 0) << "the last row does not start the line";
    EXPECT_EQ(words.substr(row_start, 4), "word");
    Key(mle, VK_UP);
    Key(mle, VK_HOME);
    EXPECT_LT(Cursor(mle), row_start);
    // No character stands between two wrapped rows, so the place behind the last blank is also the
    // offset where the next row starts. The text therefore cannot tell the two apart, and End must
    // still count as being in the upper row.
    Key(mle, VK_END);
    EXPECT_EQ(words[Cursor(mle) - 1], ' ') << "a row ends behind its last blank";
}

TEST_F(Controls, ScrollBarTellsItsOwner)
{
    const HWND bar = WinCreateWindow(host_, WC_SCROLLBAR, nullptr, WS_VISIBLE | SBS_VERT, 0, 0, 16, 200, host_,
                                     HWND_TOP, 7, nullptr, nullptr);
    ASSERT_NE(bar, NULLHANDLE);
    WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(50), MPFROM2SHORT(0, 100));
    WinSendMsg(bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(10, 110), nullptr);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, nullptr, nullptr)), 50);
    WinSendMsg(bar, SBM_SETPOS, MPFROMSHORT(500), nullptr);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, nullptr, nullptr)), 100) << "clamped";
    WinSendMsg(bar, SBM_SETPOS, MPFROMSHORT(50), nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(bar, SBM_QUERYRANGE, nullptr, nullptr)), 0u | (100u << 16));
    // Trough 200 - 2 * 16 = 168, thumb 168 * 10 / 110 = 15, so at 50 it spans 16 + 76 .. 16 + 91
    // from the top.
    struct Case {
        const char* what;
        LONG y_from_top;
        std::vector<USHORT> commands;
    } cases[] = {
        {"up arrow", 5, {SB_LINEUP, SB_ENDSCROLL}},
        {"down arrow", 195, {SB_LINEDOWN, SB_ENDSCROLL}},
        {"above the thumb", 40, {SB_PAGEUP, SB_ENDSCROLL}},
        {"below the thumb", 150, {SB_PAGEDOWN, SB_ENDSCROLL}},
    };
    for (const auto& c : cases) {
        Heard().Clear();
        Mouse(bar, WM_BUTTON1DOWN, 8, 200 - c.y_from_top);
        EXPECT_EQ(WinQueryCapture(HWND_DESKTOP, FALSE), bar) << c.what;
        Mouse(bar, WM_BUTTON1UP, 8, 200 - c.y_from_top);
        EXPECT_EQ(Commands(Heard().Take(), "vscroll 7"), c.commands) << c.what;
    }
    // The thumb dragged down by its own length and a half, then to the very bottom.
    Heard().Clear();
    Mouse(bar, WM_BUTTON1DOWN, 8, 200 - 100);
    Mouse(bar, WM_MOUSEMOVE, 8, 200 - 100 - 42);
    Mouse(bar, WM_MOUSEMOVE, 8, -50);
    Mouse(bar, WM_BUTTON1UP, 8, -50);
    const auto dragged = Heard().Take();
    ASSERT_EQ(dragged.size(), 4u);
    EXPECT_EQ(dragged[0], ScrollLine(WM_VSCROLL, 7, SB_SLIDERTRACK, 77)) << "the grabbed point 118 of 153 pixels down the room";
    EXPECT_EQ(dragged[1], ScrollLine(WM_VSCROLL, 7, SB_SLIDERTRACK, 100));
    EXPECT_EQ(dragged[2], ScrollLine(WM_VSCROLL, 7, SB_SLIDERPOSITION, 100));
    EXPECT_EQ(Commands({dragged[3]}, "vscroll 7"), std::vector<USHORT>{SB_ENDSCROLL});
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(bar, SBM_QUERYPOS, nullptr, nullptr)), 50) << "the owner moves the bar";
    // A held arrow repeats on its timer until it is let go.
    Heard().Clear();
    Mouse(bar, WM_BUTTON1DOWN, 8, 195);
    EXPECT_TRUE(RunUntil([] { return Heard().Lines().size() >= 4; }));
    Mouse(bar, WM_BUTTON1UP, 8, 195);
    const auto held = Commands(Heard().Take(), "vscroll 7");
    ASSERT_FALSE(held.empty());
    for (std::size_t i = 0; i + 1 < held.size(); ++i)
        EXPECT_EQ(held[i], SB_LINEUP);
    EXPECT_EQ(held.back(), SB_ENDSCROLL);
    // A bar of one position is disabled: clicks do nothing.
    WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(0), MPFROM2SHORT(0, 0));
    Mouse(bar, WM_BUTTON1DOWN, 8, 195);
    Mouse(bar, WM_BUTTON1UP, 8, 195);
    EXPECT_TRUE(Heard().Take().empty());
}

TEST_F(Controls, TheCursorBlinksWhileTheControlHasTheFocus)
{
    const HWND mle = Mle();
    WinSetFocus(HWND_DESKTOP, mle);
    EXPECT_TRUE(RunUntil([&] { return WinQueryFocus(HWND_DESKTOP) == mle; }));
    // Each blink repaints the cursor: its paints keep coming while nothing else happens.
    int timers = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (timers < 3 && std::chrono::steady_clock::now() < deadline) {
        QMSG q;
        if (!WinGetMsg(hab_, &q, NULLHANDLE, 0, 0))
            break;
        timers += q.msg == WM_TIMER && q.hwnd == mle && SHORT1FROMMP(q.mp1) == TID_CURSOR;
        WinDispatchMsg(hab_, &q);
    }
    EXPECT_EQ(timers, 3);
}

} // namespace

// The end of a long line is painted, and hit by the pointer, as the end of a short line of the same
// repeated words is: the view at the end is a whole number of words further right, so the two
// views show the same pixels, and a click lands the same distance from the line's end.
TEST_F(Controls, ALongLinesEndIsPaintedAndHitAsAShortOnes)
{
    std::string long_line, short_line;
    for (int i = 0; i < 20000; ++i)
        long_line += "abc defg";
    short_line = long_line.substr(0, 8 * 60) + "the end.";
    long_line += "the end.";
    const long shift = static_cast<long>(long_line.size() - short_line.size());
    const LONG x = 10, y_long = 150, y_short = 10, cx = 300, cy = 130;
    const HWND far = MleAt(MLS_BORDER, x, y_long, cx, cy, 101), near = MleAt(MLS_BORDER, x, y_short, cx, cy, 102);
    ASSERT_EQ(Send(far, MLM_INSERT, MPFROMP(long_line.c_str())), static_cast<long>(long_line.size()));
    ASSERT_EQ(Send(near, MLM_INSERT, MPFROMP(short_line.c_str())), static_cast<long>(short_line.size()));
    const struct {
        const char* name;
        long from_end; // the selection's anchor, from the line's end; the cursor stays at the end
    } cases[] = {
        {"no selection", 0},
        {"a selection ending the line", 12},
        {"a selection beyond the view's left", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Send(far, MLM_SETSEL, P(static_cast<long>(long_line.size()) - c.from_end), P(static_cast<long>(long_line.size())));
        Send(near, MLM_SETSEL, P(static_cast<long>(short_line.size()) - c.from_end), P(static_cast<long>(short_line.size())));
        const auto png = Screen(std::string("mle_long_line_") + std::to_string(c.from_end));
        ASSERT_TRUE(png->ok());
        // The host's client starts at (20, 20) on the screen.
        int differing = 0, text_pixels = 0;
        for (int dy = 1; dy < cy - 1; ++dy)
            for (int dx = 1; dx < cx - 1; ++dx) {
                const unsigned a = png->At(20 + x + dx, 20 + y_long + dy), b = png->At(20 + x + dx, 20 + y_short + dy);
                differing += a != b;
                text_pixels += b != 0xFFFFFF;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(text_pixels, 100) << "the view shows the line's end";
    }
    // Clicks across the row: the same offset from the end in both.
    const LONG row0 = cy - 1 - 7;
    for (const LONG at : {2, 40, 151, 222, 297}) {
        SCOPED_TRACE(at);
        Mouse(far, WM_BUTTON1DOWN, at, row0);
        Mouse(far, WM_BUTTON1UP, at, row0);
        Mouse(near, WM_BUTTON1DOWN, at, row0);
        Mouse(near, WM_BUTTON1UP, at, row0);
        EXPECT_EQ(Cursor(far) - Cursor(near), shift);
        EXPECT_GT(Cursor(near), 8 * 40) << "a click in the view at the line's end";
    }
}

// With word wrap, the rows after each edit are the rows of the same text put into a new control:
// edits in front of rows already found, behind them, of blanks that move a break, of line ends that
// split and join lines, and undo.
TEST_F(Controls, WrappedRowsAfterEditsAreTheRowsOfTheSameTextAfresh)
{
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += std::string(1 + (i * 7) % 11, static_cast<char>('a' + i % 26)) + (i % 13 == 12 ? "\t" : " ");
    text += "\rsecond line " + text;
    const HWND mle = Mle(MLS_BORDER | MLS_VSCROLL | MLS_WORDWRAP);
    Send(mle, MLM_INSERT, MPFROMP(text.c_str()));
    const auto starts = RowWalk(mle);
    ASSERT_GT(starts.size(), 20u);
    const long row5 = starts[5], row10 = starts[10];
    const struct {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"a word typed at the start", [&] { Send(mle, MLM_SETSEL, P(0), P(0)); Type(mle, "inserted "); }},
        {"the blank before a row's first word deleted",
         [&] { Send(mle, MLM_DELETE, P(row5 - 1), P(1)); }},
        {"a word far longer than a row", [&] { Send(mle, MLM_SETSEL, P(row10), P(row10)); Type(mle, std::string(90, 'W')); }},
        {"a line end typed in the middle", [&] { Send(mle, MLM_SETSEL, P(row10 + 3), P(row10 + 3)); Key(mle, VK_NEWLINE, '\r'); }},
        {"that line end deleted again", [&] { Key(mle, VK_BACKSPACE, 8); }},
        {"undo", [&] { Key(mle, 0, 'z', KC_CTRL); }},
        {"a selection across the line end replaced",
         [&] { Send(mle, MLM_SETSEL, P(row10), P(static_cast<long>(text.size()) / 2 + 40)); Type(mle, "x"); }},
        {"at the end of the text", [&] { Send(mle, MLM_SETSEL, P(1 << 20), P(1 << 20)); Type(mle, " tail end"); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        e.edit();
        const auto kept = RowWalk(mle);
        const HWND fresh = Mle(MLS_BORDER | MLS_VSCROLL | MLS_WORDWRAP);
        Send(fresh, MLM_INSERT, MPFROMP(Text(mle).c_str()));
        EXPECT_EQ(kept, RowWalk(fresh));
        WinDestroyWindow(fresh);
    }
}

