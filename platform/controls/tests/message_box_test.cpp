// WinMessageBox in one program on a headless desktop, driven from outside by pmctl as a person
// would: the answer of each key, the owner disabled and served meanwhile, clicks, WM_QUIT, the
// errors, and what the screen shows.
#include "in_process.h"
#include "message_box.h"
#include "window_registry.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr USHORT kAsk = WM_USER + 1;   // sent to the owner's client: show a box, answer its result
constexpr USHORT kCount = WM_USER + 5; // sent to the owner's client: answers mp1 + 1
constexpr USHORT kBoxId = 77;

std::atomic<long> g_counted{0};
HWND g_mle = 0;

using pm::test::Heard;

// What the owner's client hears of WM_HELP: the box's id, the source and whether by the pointer.
std::string HelpLine(USHORT id, USHORT source, bool by_pointer)
{
    return "help " + std::to_string(id) + " source " + std::to_string(source) + (by_pointer ? " by the pointer" : "");
}

MRESULT EXPENTRY OwnerClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        // As the sample viewer's client: an edit field that another thread fills.
        if (static_cast<PCREATESTRUCT>(mp2)->id != FID_CLIENT)
            return nullptr;
        g_mle = WinCreateWindow(hwnd, WC_MLE, nullptr, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 5, 5, 300,
                                200, hwnd, HWND_TOP, 100, nullptr, nullptr);
        return nullptr;
    case WM_SIZE:
        if (g_mle && WinQueryWindow(g_mle, QW_PARENT, FALSE) == hwnd)
            WinSetWindowPos(g_mle, NULLHANDLE, 5, 5, static_cast<SHORT>(SHORT1FROMMP(mp2) - 10),
                            static_cast<SHORT>(SHORT2FROMMP(mp2) - 10), SWP_SIZE | SWP_MOVE);
        return nullptr;
    case WM_HELP:
        Heard().Add(HelpLine(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)));
        return nullptr;
    case kCount:
        ++g_counted;
        return MPFROMLONG(LONGFROMMP(mp1) + 1);
    case kAsk:
        return MRFROMSHORT(WinMessageBox(HWND_DESKTOP, hwnd, const_cast<PSZ>("Finished.  Load another file?"),
                                         static_cast<PSZ>(mp1), kBoxId, MB_YESNO | MB_ICONQUESTION));
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// No shown window of this process waits for WM_PAINT.
bool NothingWaitsForPaint()
{
    return pm::win::Registry().Read([](const pm::win::WindowTree& tree) {
        for (const auto& [hwnd, w] : tree.windows())
            if (w->invalid && tree.PlaceOf(hwnd).shown)
                return false;
        return true;
    });
}

struct Listed {
    std::string handle, title;
    bool active = false, visible = false;
};

std::vector<Listed> ParseWindows(const std::string& out)
{
    std::vector<Listed> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');)
            f.push_back(s);
        if (f.size() >= 10)
            list.push_back(Listed{f[0], f[9], f[4] == "1", f[3] == "1"});
    }
    return list;
}

class MessageBoxes : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("BoxOwner"), OwnerClientProc, 0, 0));
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
        frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, const_cast<PSZ>("BoxOwner"), const_cast<PSZ>("Owner"), 0,
                                    0, 0, &client_);
        ASSERT_NE(frame_, NULLHANDLE);
        WinSetWindowPos(frame_, HWND_TOP, 20, 20, 560, 400, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
        other_ = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("BoxOwner"), const_cast<PSZ>("Other"), WS_VISIBLE, 500,
                                 400, 130, 70, NULLHANDLE, HWND_TOP, 2, nullptr, nullptr);
        ASSERT_NE(other_, NULLHANDLE);
        ASSERT_NE(g_mle, NULLHANDLE);
        WinSetFocus(HWND_DESKTOP, g_mle);
        RunUntilIdle();
    }
    void TearDown() override
    {
        WinDestroyWindow(other_);
        WinDestroyWindow(frame_);
        InProcess::TearDown();
    }

    // Runs the queue while another thread runs steps, until they are done.
    void RunWhile(const std::function<void()>& steps)
    {
        std::atomic<bool> done{false};
        std::thread helper([&] {
            steps();
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done.load(); })) << "the steps did not end";
        helper.join();
    }

    // Shows a box on this thread while another thread waits for it and runs steps; a box that
    // steps did not answer is taken down by WM_QUIT, so that a failure cannot hang the test.
    USHORT ShowWhile(const std::string& caption, USHORT style, const std::function<void()>& steps,
                     const char* text = "Some text", HWND owner = 0)
    {
        std::thread helper([&] {
            const auto waited = desktop_.Pmctl({"wait", caption});
            EXPECT_EQ(waited.status, 0) << waited.err;
            // The box exists before it is shown: the steps start once the desktop shows it.
            const bool shown = waited.status == 0 && pm::test::Eventually([&] {
                for (const Listed& w : ParseWindows(desktop_.Pmctl({"windows"}).out))
                    if (w.title == caption && w.visible)
                        return true;
                return false;
            });
            EXPECT_TRUE(shown) << caption;
            if (shown)
                steps();
            if (desktop_.Pmctl({"wait", caption, "--gone", "--timeout", "5"}).status != 0) {
                ADD_FAILURE() << "the box " << caption << " is still up";
                WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
            }
        });
        const USHORT answer = WinMessageBox(HWND_DESKTOP, owner ? owner : client_, const_cast<PSZ>(text),
                                            const_cast<PSZ>(caption.c_str()), kBoxId, style);
        helper.join();
        return answer;
    }

    void Pmctl(const std::vector<std::string>& args)
    {
        const auto r = desktop_.Pmctl(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }

    // The active window's title, once the desktop shows want (it hears of changes on other
    // connections, so it is asked again for a while).
    std::string ActiveUntil(const std::string& want)
    {
        std::string active;
        for (int i = 0; i < 300; ++i) {
            active.clear();
            for (const Listed& w : ParseWindows(desktop_.Pmctl({"windows"}).out))
                if (w.active)
                    active = w.title;
            if (active == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return active;
    }

    HWND frame_ = 0, client_ = 0, other_ = 0;
};

TEST_F(MessageBoxes, KeysAnswer)
{
    const struct {
        USHORT style;
        std::vector<std::string> keys;
        USHORT answer;
    } cases[] = {
        {MB_OK, {"enter"}, MBID_OK},
        {MB_OK, {"o"}, MBID_OK},
        {MB_OKCANCEL, {"esc"}, MBID_CANCEL},
        {MB_OKCANCEL, {"tab", "enter"}, MBID_CANCEL},
        {MB_OKCANCEL, {"tab", "space"}, MBID_CANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {"enter"}, MBID_CANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {"tab", "enter"}, MBID_OK}, // round the end
        {MB_YESNO, {"enter"}, MBID_YES},
        {MB_YESNO, {"esc"}, MBID_NO},
        {MB_YESNO, {"n"}, MBID_NO},
        {MB_YESNO | MB_DEFBUTTON2, {"shift+y"}, MBID_YES},
        {MB_YESNO, {"alt+n"}, MBID_NO},
        {MB_YESNOCANCEL, {"esc"}, MBID_CANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {"enter"}, MBID_CANCEL},
        {MB_YESNOCANCEL, {"shift+tab", "enter"}, MBID_CANCEL},
        {MB_YESNOCANCEL, {"tab", "tab", "shift+tab", "enter"}, MBID_NO},
        {MB_RETRYCANCEL, {"r"}, MBID_RETRY},
        // No Cancel and no No: Esc and a letter of no button do nothing, and the box stays.
        {MB_ABORTRETRYIGNORE, {"esc", "x", "i"}, MBID_IGNORE},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {"esc", "enter"}, MBID_RETRY},
        {MB_ABORTRETRYIGNORE, {"tab", "tab", "enter"}, MBID_IGNORE},
        {MB_ENTER, {"e"}, MBID_ENTER},
        {MB_ENTERCANCEL, {"c"}, MBID_CANCEL},
        {MB_CANCEL, {"esc"}, MBID_CANCEL},
        {MB_YESNO | MB_MOVEABLE, {"alt+f4"}, MBID_NO}, // Close answers as Esc
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string caption = "Keys" + std::to_string(++n);
        std::vector<std::string> args = {"key", "--to", caption};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        const USHORT answer = ShowWhile(caption, c.style, [&] { Pmctl(args); });
        std::string keys;
        for (const auto& k : c.keys)
            keys += k + " ";
        EXPECT_EQ(answer, c.answer) << "style 0x" << std::hex << c.style << " keys " << keys;
    }
}

// As the sample viewer does it: another thread sends the owner's client a message that shows the
// box, and a third thread inserts into the owner's edit field and sends to its client while the
// box is up.
TEST_F(MessageBoxes, ModalToItsOwnerAndServingOtherThreads)
{
    USHORT answer = 0;
    RunWhile([&] {
        std::thread asker([&] {
            answer = SHORT1FROMMR(WinSendMsg(client_, kAsk, const_cast<PSZ>("Sample App"), nullptr));
        });
        const auto waited = desktop_.Pmctl({"wait", "Sample App"});
        EXPECT_EQ(waited.status, 0) << waited.err;
        EXPECT_FALSE(WinIsWindowEnabled(frame_));
        const HWND box = WinWindowFromID(HWND_DESKTOP, kBoxId);
        EXPECT_EQ(WinQueryWindow(box, QW_OWNER, FALSE), frame_);

        // Served while the box waits for its answer: one character at a time into the edit
        // field, and messages to the client.
        const std::string text = "Sample text, one character at a time. ";
        const long before = g_counted;
        for (long i = 0; i < 1000; ++i) {
            const char piece[2] = {text[static_cast<std::size_t>(i) % text.size()], '\0'};
            if (!WinSendMsg(g_mle, MLM_INSERT, const_cast<char*>(piece), nullptr) ||
                LONGFROMMR(WinSendMsg(client_, kCount, MPFROMLONG(i), nullptr)) != i + 1) {
                ADD_FAILURE() << "send " << i << " was not answered";
                break;
            }
        }
        EXPECT_EQ(g_counted - before, 1000);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(g_mle, MLM_QUERYTEXTLENGTH, nullptr, nullptr)), 1000);

        // A click on the disabled owner leaves it inactive and brings the box forward.
        Pmctl({"activate", "Other"});
        EXPECT_EQ(ActiveUntil("Other"), "Other");
        pm::test::Injector pointer(desktop_);
        EXPECT_EQ(pointer.Click(40, 40), 0); // the owner's client, clear of the box
        EXPECT_EQ(ActiveUntil("Sample App"), "Sample App");
        EXPECT_FALSE(WinIsWindowEnabled(frame_));
        // A click on the box's button by its text answers.
        Pmctl({"click", "Sample App", "--text", "No"});
        asker.join();
    });
    EXPECT_EQ(answer, MBID_NO);
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), g_mle) << "the focus is back where it was";
    EXPECT_FALSE(WinIsWindow(hab_, WinWindowFromID(HWND_DESKTOP, kBoxId)));
}

// The system menu's Close (pmctl close) answers as Esc does, and does nothing where Esc does not.
TEST_F(MessageBoxes, CloseAnswersAsEsc)
{
    EXPECT_EQ(ShowWhile("Closing", MB_YESNOCANCEL | MB_MOVEABLE, [&] { Pmctl({"close", "Closing"}); }), MBID_CANCEL);
    EXPECT_EQ(ShowWhile("Staying", MB_ABORTRETRYIGNORE | MB_MOVEABLE, [&] {
                  Pmctl({"close", "Staying"});
                  Pmctl({"key", "--to", "Staying", "a"});
              }),
              MBID_ABORT);
}

TEST_F(MessageBoxes, QuitTakesTheBoxDownAndReachesTheCallersLoop)
{
    const USHORT answer = ShowWhile("Quitting", MB_OKCANCEL, [&] { WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr); });
    EXPECT_EQ(answer, MBID_ERROR);
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    QMSG q;
    EXPECT_FALSE(WinGetMsg(hab_, &q, NULLHANDLE, 0, 0));
    EXPECT_EQ(q.msg, WM_QUIT);
}

TEST_F(MessageBoxes, ErrorsShowNothing)
{
    const auto count_windows = [&] { return ParseWindows(desktop_.Pmctl({"windows"}).out).size(); };
    const std::size_t before = count_windows();
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client_, const_cast<PSZ>("t"), const_cast<PSZ>("c"), 0, 0x000F), MBID_ERROR);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0x0BAD0BAD, const_cast<PSZ>("t"), const_cast<PSZ>("c"), 0, MB_OK), MBID_ERROR);
    EXPECT_EQ(WinMessageBox(0x0BAD0BAD, client_, const_cast<PSZ>("t"), const_cast<PSZ>("c"), 0, MB_OK), MBID_ERROR);
    USHORT without_queue = 0;
    std::thread([&] {
        without_queue = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, const_cast<PSZ>("t"), const_cast<PSZ>("c"), 0, MB_OK);
    }).join();
    EXPECT_EQ(without_queue, MBID_ERROR);
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    EXPECT_EQ(count_windows(), before);
}

// Help, by its button, F1 or its letter, asks the owner each time and is never an answer; without
// an owner it asks nobody.
TEST_F(MessageBoxes, HelpAsksTheOwnerAndKeepsTheBoxUp)
{
    const auto helped = [](std::size_t n) { return pm::test::Eventually([n] { return Heard().Lines().size() >= n; }); };
    const USHORT answer = ShowWhile("Helpful", MB_YESNO | MB_HELP, [&] {
        Pmctl({"click", "Helpful", "--text", "Help"});
        EXPECT_TRUE(helped(1));
        Pmctl({"key", "--to", "Helpful", "f1"});
        EXPECT_TRUE(helped(2));
        Pmctl({"key", "--to", "Helpful", "alt+h"});
        EXPECT_TRUE(helped(3));
        Pmctl({"key", "--to", "Helpful", "esc"});
    });
    EXPECT_EQ(answer, MBID_NO);
    const std::vector<std::string> want = {HelpLine(kBoxId, CMDSRC_PUSHBUTTON, true), HelpLine(kBoxId, CMDSRC_OTHER, false),
                                           HelpLine(kBoxId, CMDSRC_OTHER, false)};
    EXPECT_TRUE(pm::test::SameSequence(Heard().Lines(), want));

    const USHORT alone = ShowWhile("Helpless", MB_OK | MB_HELP, [&] {
        Pmctl({"click", "Helpless", "--text", "Help"});
        Pmctl({"key", "--to", "Helpless", "f1"});
        Pmctl({"key", "--to", "Helpless", "o"});
    }, "No owner", HWND_DESKTOP);
    EXPECT_EQ(alone, MBID_OK);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Lines(), want));
}

// A system-modal box: no other window of any program takes a click, a key, the activation or the
// focus, and the box stays above them; a box modal to its owner only leaves them alone.
TEST_F(MessageBoxes, SystemModalRefusesEveryOtherWindow)
{
    auto foreign = desktop_.StartClient();
    foreign->WriteLine("window Foreign 300 425 120 50 00aa00");
    ASSERT_FALSE(pm::test::ReadUntil(*foreign, "window ").empty());
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system modal" : "modal to its owner");
        const std::string caption = system ? "System" : "Owner only";
        const int refused = system ? 1 : 0;
        const USHORT answer = ShowWhile(caption, MB_OKCANCEL | (system ? MB_SYSTEMMODAL : 0), [&] {
            EXPECT_TRUE(pm::test::Eventually([&] { return ActiveUntil(caption) == caption; }));
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"click", "Foreign"}, {"key", "--to", "Foreign", "a"}, {"activate", "Foreign"},
                     {"click", "Other"}, {"activate", "Other"}}) {
                const auto r = desktop_.Pmctl(args);
                EXPECT_EQ(r.status, refused) << args[0] << " " << args[args.size() > 2 ? 2 : 1];
                if (system) {
                    EXPECT_NE(r.err.find("a system-modal window is up"), std::string::npos) << r.err;
                }
            }
            if (!system) {
                Pmctl({"key", "--to", caption, "esc"});
                return;
            }
            // The other program takes the focus itself: the desktop tells it that it did not get
            // it, and the box stays active, on top, and takes the keys.
            foreign->WriteLine("focus Foreign");
            EXPECT_FALSE(pm::test::ReadUntil(*foreign, "focused").empty());
            EXPECT_TRUE(pm::test::Eventually([&] {
                foreign->WriteLine("queryfocus");
                return pm::test::ReadUntil(*foreign, "focus ") == "focus 0";
            }));
            EXPECT_EQ(ActiveUntil(caption), caption);
            const auto windows = ParseWindows(desktop_.Pmctl({"windows"}).out);
            ASSERT_FALSE(windows.empty());
            EXPECT_EQ(windows.front().title, caption) << "the box is the topmost window";
            Pmctl({"key", "enter"});
        });
        EXPECT_EQ(answer, system ? MBID_OK : MBID_CANCEL);
        // Afterwards the other program's window takes input again (once the desktop has heard of
        // the box's end, on another connection); what was refused never came.
        EXPECT_TRUE(pm::test::Eventually([&] { return desktop_.Pmctl({"activate", "Foreign"}).status == 0; }));
        Pmctl({"click", "Foreign"});
        std::vector<std::string> lines;
        for (int click = 0; click < (system ? 1 : 2); ++click)
            ASSERT_TRUE(pm::test::ReadLinesUntil(*foreign, "WM_BUTTON1UP Foreign", lines));
        const auto count = [&](const std::string& prefix) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        // The second of two presses close together is a double click.
        EXPECT_EQ(count("WM_BUTTON1DOWN Foreign") + count("WM_BUTTON1DBLCLK Foreign"), system ? 1 : 2);
        EXPECT_EQ(count("WM_CHAR Foreign"), system ? 0 : 2); // a press and a release
    }
}

// A window of another program cannot own a box: refused with a reason, nothing shown, and that
// window keeps taking input.
TEST_F(MessageBoxes, OwnerOfAnotherProgramIsRefused)
{
    auto foreign = desktop_.StartClient();
    foreign->WriteLine("window Foreign 300 425 120 50 00aa00");
    const std::string made = pm::test::ReadUntil(*foreign, "window ");
    ASSERT_FALSE(made.empty());
    const auto hwnd = static_cast<HWND>(std::stoul(made.substr(7), nullptr, 16));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, hwnd, const_cast<PSZ>("t"), const_cast<PSZ>("Foreign box"), 0, MB_OK),
              MBID_ERROR);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a window of this program"), std::string::npos) << err;
    EXPECT_EQ(desktop_.Pmctl({"wait", "Foreign box", "--timeout", "0.2"}).status, 1);
    Pmctl({"click", "Foreign"});
    EXPECT_FALSE(pm::test::ReadUntil(*foreign, "WM_BUTTON1DOWN Foreign").empty());
}

// Without an owner nothing is disabled; a null text is an empty one.
TEST_F(MessageBoxes, WithoutOwnerOrText)
{
    const USHORT answer = ShowWhile("Lonely", MB_OKCANCEL, [&] {
        EXPECT_TRUE(WinIsWindowEnabled(frame_));
        Pmctl({"key", "--to", "Lonely", "enter"});
    }, nullptr, HWND_DESKTOP);
    EXPECT_EQ(answer, MBID_OK);
}

// The sample viewer's question: the icon, the text and Yes/No over its owner.
// A megabyte of text: the box fits the screen, title bar and buttons, and its client holds the
// layout of its first lines (before, the box was as tall as a window may be and showed the last).
TEST_F(MessageBoxes, AMegabyteOfTextFitsTheScreen)
{
    std::string text;
    for (int n = 1; text.size() < (1u << 20); ++n)
        text += "line " + std::to_string(n) + "\r";
    const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    const USHORT answer = ShowWhile(
        "Big", MB_OK,
        [&] {
            const HWND box = WinWindowFromID(HWND_DESKTOP, kBoxId);
            const HWND client = WinWindowFromID(box, FID_CLIENT);
            LONG client_cy = 0;
            pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
                auto b = tree.Find(box);
                auto c = tree.Find(client);
                ASSERT_TRUE(b && c);
                EXPECT_GE(b->y, 0);
                EXPECT_LE(b->y + b->cy, screen_cy);
                client_cy = c->cy;
            });
            const auto layout = pm::controls::message_box::LayOut(text, "Big", false,
                                                                  pm::controls::message_box::ButtonsOf(MB_OK), client_cy);
            EXPECT_EQ(layout.cy, client_cy);
            EXPECT_EQ(layout.lines.front(), "line 1");
            Pmctl({"click", "Big", "--text", "OK"});
        },
        text.c_str());
    EXPECT_EQ(answer, MBID_OK);
}

// On a screen smaller than the box, the box keeps its top-left corner on it: the title bar, by
// which it is moved, and the start of its text (before, it stood on the bottom edge and its title
// ran off the top).
class MessageBoxOnASmallScreen : public pm::test::InProcess {
protected:
    MessageBoxOnASmallScreen() : InProcess({"--headless", "--size", "64x64"}) {}
};

TEST_F(MessageBoxOnASmallScreen, KeepsItsTitleBarOnTheScreen)
{
    ASSERT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 64);
    std::thread helper([&] {
        ASSERT_EQ(desktop_.Pmctl({"wait", "Small"}).status, 0);
        const HWND box = WinWindowFromID(HWND_DESKTOP, kBoxId);
        const HWND title = WinWindowFromID(box, FID_TITLEBAR);
        pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
            auto b = tree.Find(box);
            auto t = tree.Find(title);
            ASSERT_TRUE(b && t);
            EXPECT_GT(b->cx, 64);
            EXPECT_GT(b->cy, 64);
            EXPECT_EQ(b->x, 0);
            EXPECT_EQ(b->y + b->cy, 64) << "the top edge on the screen's";
            EXPECT_GE(b->y + t->y, 0);
            EXPECT_LE(b->y + t->y + t->cy, 64);
        });
        EXPECT_EQ(desktop_.Pmctl({"key", "--to", "Small", "enter"}).status, 0);
        if (desktop_.Pmctl({"wait", "Small", "--gone", "--timeout", "5"}).status != 0)
            WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, const_cast<PSZ>("Finished.  Load another file?"),
                            const_cast<PSZ>("Small"), kBoxId, MB_YESNO | MB_ICONQUESTION),
              MBID_YES);
    helper.join();
}

TEST_F(MessageBoxes, QuestionOnTheScreen)
{
    const std::string shot = "message_box_question.png";
    const auto layout = pm::controls::message_box::LayOut("Finished.  Load another file?", "Sample App", true,
                                                          pm::controls::message_box::ButtonsOf(MB_YESNO));
    WinSendMsg(g_mle, MLM_INSERT,
               const_cast<PSZ>("The file that was loaded, line by line.\rIts second line.\rAnd its third, the last."),
               nullptr);
    LONG icon_x = 0, icon_y = 0;
    const USHORT answer = ShowWhile(
        "Sample App", MB_YESNO | MB_ICONQUESTION,
        [&] {
            // Where the client stands on the screen: the box's place plus the client's in it.
            const HWND box = WinWindowFromID(HWND_DESKTOP, kBoxId);
            const HWND client = WinWindowFromID(box, FID_CLIENT);
            pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
                auto b = tree.Find(box);
                auto c = tree.Find(client);
                ASSERT_TRUE(b && c);
                icon_x = b->x + c->x + layout.icon.xLeft;
                icon_y = b->y + c->y + layout.icon.yBottom;
            });
            // pmctl wait by a title's start, and by a whole title only.
            Pmctl({"wait", "--prefix", "Sample"});
            const auto exact = desktop_.Pmctl({"wait", "Sample", "--timeout", "0.2"});
            EXPECT_EQ(exact.status, 1);
            EXPECT_NE(exact.err.find("no window \"Sample\" appeared"), std::string::npos) << exact.err;
            const auto still = desktop_.Pmctl({"wait", "--prefix", "Sample", "--gone", "--timeout", "0.2"});
            EXPECT_EQ(still.status, 1);
            EXPECT_NE(still.err.find("a window whose title starts with \"Sample\" is still there"), std::string::npos)
                << still.err;
            // Painted, and so shown: the box's thread commits each paint before it takes the next.
            EXPECT_TRUE(pm::test::Eventually(NothingWaitsForPaint));
            Pmctl({"screenshot", shot});
            Pmctl({"click", "Sample App", "--text", "Yes"});
        },
        "Finished.  Load another file?");
    EXPECT_EQ(answer, MBID_YES);
    cairo_surface_t* png = cairo_image_surface_create_from_png(shot.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const auto pixel = [&](LONG x, LONG y) {
        cairo_surface_flush(png);
        const int h = cairo_image_surface_get_height(png);
        const auto* row = cairo_image_surface_get_data(png) + (h - 1 - y) * cairo_image_surface_get_stride(png);
        std::uint32_t px;
        std::memcpy(&px, row + x * 4, 4);
        return px & 0xFFFFFF;
    };
    // The question icon's green disc, left of its sign.
    EXPECT_EQ(pixel(icon_x + 6, icon_y + 16), 0x008000u);
    cairo_surface_destroy(png);
}

} // namespace
