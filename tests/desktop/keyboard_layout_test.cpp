// The user's keyboard on the visible desktop, by real key presses (XTest) on a virtual X display:
// a German layout gives its characters, dead keys compose, and every character reaches the focused
// window once, in the system code page; AltGr, Compose and a layout switch never enter a frame's
// action bar, which Alt pressed alone does; shortcuts on a Russian layout take the Latin letters.
#include "desktop_fixture.h"
#include "captured_stderr.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {
namespace {

TEST(KeyboardLayout, AGermanKeyboardTypesItsCharactersInCodePage850)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb on this machine";
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    // The keys by their places on the US layout that Xvfb starts with. This connection stays open:
    // the server goes back to its first layout when its last client leaves.
    Display* first = XOpenDisplay(nullptr);
    ASSERT_NE(first, nullptr);
    std::map<KeySym, KeyCode> us;
    for (KeySym s : {XK_bracketleft, XK_minus, XK_semicolon, XK_equal, XK_e, XK_q, XK_F5})
        us[s] = XKeysymToKeycode(first, s);
    {
        TestProcess layout({"/usr/bin/setxkbmap", "de"});
        layout.CloseInput();
        const int status = layout.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setxkbmap de failed";
    }
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(x, &event_base, &error_base, &major, &minor));
    const KeyCode altgr = XKeysymToKeycode(x, XK_ISO_Level3_Shift);
    ASSERT_NE(altgr, 0);

    CapturedStderr log;
    {
        Desktop desktop({"--window"});
        auto client = desktop.StartClient();
        client->WriteLine("window Keys 20 40 200 150 ffffff");
        ASSERT_FALSE(ReadUntil(*client, "window").empty());
        client->WriteLine("focus Keys");
        ASSERT_EQ(ReadUntil(*client, "focused"), "focused");
        ASSERT_TRUE(desktop.BecomesActive("Keys"));
        const std::string sdl_window = FocusedDesktopWindow();
        ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";

        const auto press = [&](std::vector<KeyCode> keys) {
            for (KeyCode k : keys)
                XTestFakeKeyEvent(x, k, True, 0);
            for (auto k = keys.rbegin(); k != keys.rend(); ++k)
                XTestFakeKeyEvent(x, *k, False, 0);
            XSync(x, False);
        };
        press({us[XK_bracketleft]});   // ü
        press({us[XK_minus]});         // ß
        press({us[XK_semicolon]});     // ö
        press({us[XK_equal]});         // the dead acute accent...
        press({us[XK_e]});             // ...on e: é
        press({altgr, us[XK_q]});      // @, by AltGr
        press({altgr, us[XK_e]});      // €, which code page 850 lacks
        press({altgr, us[XK_e]});
        press({us[XK_F5]});

        std::vector<std::string> lines;
        const std::string f5_up = "WM_CHAR Keys " +
                                  std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP | KC_LONEKEY) + " " +
                                  std::to_string(VK_F5);
        const bool all_came = ReadLinesUntil(*client, f5_up, lines);
        std::string seen;
        for (const std::string& line : lines)
            seen += line + "\n";
        ASSERT_TRUE(all_came) << "the window had:\n" << seen << "the desktop's log:\n" << log.Text();

        // Each key that types gives one character, in order, with its scan code: one WM_CHAR
        // down and one up, not two. A press that types nothing (the dead key, AltGr, the euro sign)
        // may come as a key without a character.
        std::vector<unsigned> downs;
        std::map<unsigned, int> ups;
        for (const std::string& line : lines) {
            if (line.rfind("WM_CHAR Keys ", 0) != 0)
                continue;
            std::istringstream fields(line.substr(std::string("WM_CHAR Keys ").size()));
            unsigned fs = 0, vk = 0, ch = 0;
            fields >> fs >> vk >> ch;
            if (!(fs & KC_CHAR))
                continue;
            if (fs & KC_KEYUP) {
                ++ups[ch];
            } else {
                downs.push_back(ch);
                // The @ of AltGr is a character, not an Alt shortcut.
                EXPECT_EQ(fs, ch == 130 ? fs & (KC_CHAR | KC_SCANCODE) : unsigned{KC_CHAR | KC_SCANCODE}) << line;
            }
        }
        EXPECT_EQ(downs, (std::vector<unsigned>{0x81, 0xE1, 0x94, 0x82, '@'}));
        for (unsigned ch : {0x81u, 0xE1u, 0x94u, unsigned{'@'}})
            EXPECT_EQ(ups[ch], 1) << ch;
        // The X input method may hold the release of a composing key until the next key.
        EXPECT_LE(ups[0x82], 1);
        EXPECT_EQ(ups.size(), 4u + ups.count(0x82));
    }
    // What the page lacks is said once, however often it is typed.
    EXPECT_EQ(Count(log.Text(), "U+20AC"), 1) << log.Text();
    EXPECT_NE(log.Text().find("\"€\" (U+20AC) was typed and is not delivered: it has no form in code page 850"),
              std::string::npos)
        << log.Text();
    XCloseDisplay(x);
    XCloseDisplay(first);
}


// A visible desktop on a display of its own, a layout set on it, and a frame with an action bar
// (File: Open, Clear) whose client takes typed characters as an edit field does.
class TypingOnAFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "no Xvfb on this machine";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        // The keys by their places on the US layout that Xvfb starts with. This connection stays
        // open: the server goes back to its first layout when its last client leaves.
        first_ = XOpenDisplay(nullptr);
        ASSERT_NE(first_, nullptr);
        for (KeySym s = XK_a; s <= XK_z; ++s)
            us_[s] = XKeysymToKeycode(first_, s);
        for (KeySym s : {XK_period, XK_apostrophe, XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Control_L, XK_Down, XK_Return,
                         XK_F5, XK_Tab})
            us_[s] = XKeysymToKeycode(first_, s);
    }
    void TearDown() override
    {
        frames_.reset();
        desktop_.reset();
        if (x_)
            XCloseDisplay(x_);
        if (first_)
            XCloseDisplay(first_);
    }

    // setxkbmap with these arguments.
    void SetLayout(const std::vector<std::string>& layout)
    {
        std::vector<std::string> argv{"/usr/bin/setxkbmap"};
        argv.insert(argv.end(), layout.begin(), layout.end());
        TestProcess setxkbmap(argv);
        setxkbmap.CloseInput();
        const int status = setxkbmap.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "setxkbmap failed";
    }
    // The layout, then the desktop and the frame.
    void Start(const std::vector<std::string>& layout)
    {
        SetLayout(layout);
        if (!x_)
            x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        frames_.reset();
        desktop_ = std::make_unique<Desktop>(std::vector<std::string>{"--window"});
        frames_ = desktop_->StartClient(PM_TEST_FRAME_CLIENT);
        frames_->WriteLine("frame Keys 7 80000000 20 40 300 200");
        ASSERT_EQ(ReadUntil(*frames_, "frame ").rfind("frame 0x", 0), 0u);
        ASSERT_TRUE(desktop_->BecomesActive("Keys"));
        ASSERT_FALSE(FocusedDesktopWindow().empty()) << "no desktop window on the display";
    }

    // Presses the keys in order and releases them in reverse: one chord. Each event at a time of its
    // own: a release and a press of one key at the same time are the X server's key repeat.
    void Press(std::vector<KeyCode> keys)
    {
        const auto event = [&](KeyCode k, bool down) {
            XTestFakeKeyEvent(x_, k, down, 0);
            XSync(x_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        for (KeyCode k : keys)
            event(k, true);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            event(*k, false);
    }
    void Type(const std::string& us_letters)
    {
        for (char c : us_letters)
            Press({us_.at(c == '.' ? XK_period : static_cast<KeySym>(c))});
    }

    // The key-downs the client heard until F5, pressed now.
    struct Heard {
        std::string typed;              // the characters it took, in order
        std::vector<std::string> lines; // everything it said
    };
    Heard Until()
    {
        Press({us_.at(XK_F5)});
        Heard heard;
        const std::string f5 =
            "WM_CHAR Keys " + std::to_string(KC_VIRTUALKEY | KC_SCANCODE) + " 0 " + std::to_string(VK_F5);
        EXPECT_TRUE(ReadLinesUntil(*frames_, f5, heard.lines, 20000)) << "F5 never reached the client";
        for (const std::string& line : heard.lines) {
            std::istringstream fields(line);
            std::string verb, title;
            unsigned fs = 0, ch = 0;
            if (fields >> verb >> title >> fs >> ch && verb == "WM_CHAR" && (fs & KC_CHAR) &&
                !(fs & (KC_CTRL | KC_ALT | KC_VIRTUALKEY)))
                heard.typed += static_cast<char>(ch);
        }
        return heard;
    }

    std::unique_ptr<VirtualDisplay> display_;
    Display* first_ = nullptr;
    Display* x_ = nullptr;
    std::map<KeySym, KeyCode> us_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TestProcess> frames_;
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

TEST_F(TypingOnAFrame, AltGrTypesAndOnlyAltAloneEntersTheActionBar)
{
    Start({"de"});
    const KeyCode altgr = XKeysymToKeycode(x_, XK_ISO_Level3_Shift);
    ASSERT_NE(altgr, 0);
    Type("name");
    Press({altgr, us_.at(XK_q)}); // @
    Type("example.de");
    Heard heard = Until();
    EXPECT_EQ(heard.typed, "name@example.de") << Joined(heard.lines);

    // AltGr alone, then keys: they are typed.
    Press({altgr});
    Type("ab");
    heard = Until();
    EXPECT_EQ(heard.typed, "ab") << Joined(heard.lines);

    // Alt alone enters the bar: Down opens File, Enter chooses Open.
    Press({us_.at(XK_Alt_L)});
    Press({us_.at(XK_Down)});
    Press({us_.at(XK_Return)});
    EXPECT_EQ(ReadUntil(*frames_, "WM_COMMAND", 20000), "WM_COMMAND Keys 2");
}

TEST_F(TypingOnAFrame, ComposeOnTheRightAltAndTheAltShiftLayoutSwitchEnterNoActionBar)
{
    Start({"-layout", "us,de", "-option", "compose:ralt,grp:alt_shift_toggle"});
    const KeyCode compose = us_.at(XK_Alt_R);
    ASSERT_EQ(XkbKeycodeToKeysym(x_, compose, 0, 0), XK_Multi_key);
    const KeyCode alt = us_.at(XK_Alt_L), shift = us_.at(XK_Shift_L);
    Press({compose});
    Type("'e"); // é
    Press({alt, shift}); // to the German layout, where the key of the US y is z
    Type("y");
    Press({shift, alt}); // and back
    Type("y");
    const Heard heard = Until();
    EXPECT_EQ(heard.typed, "\x82zy") << Joined(heard.lines);
}

// On a Russian layout the letter keys type Cyrillic, which code page 850 lacks (the log says what
// was typed); Ctrl and Alt shortcuts on them take the key's Latin letter: that of the first Latin
// layout of the keymap, or without one, of the key's place.
TEST_F(TypingOnAFrame, ShortcutsOnARussianLayoutTakeTheLatinLetters)
{
    const struct {
        std::vector<std::string> layout;
        char a, c; // what the keys of the US a and c give a shortcut
        bool while_running = false; // the layout is set after the desktop started
        bool switched = false;      // Alt+Shift makes the second layout the one in use
    } cases[] = {
        {{"-layout", "ru,us"}, 'a', 'c'},
        {{"-layout", "ru,us"}, 'a', 'c', true},
        {{"-layout", "ru,de"}, 'a', 'c'},
        {{"ru"}, 'a', 'c'},
        {{"-layout", "ru,fr"}, 'q', 'c'}, // the key of the US a is q on a French keyboard
        {{"-layout", "us,ru", "-option", "grp:alt_shift_toggle"}, 'a', 'c', false, true},
    };
    const KeyCode ctrl = us_.at(XK_Control_L), alt = us_.at(XK_Alt_L);
    for (const auto& c : cases) {
        const std::string what = c.layout.back() + (c.while_running ? " (set while running)" : "");
        const KeyCode shift = us_.at(XK_Shift_L);
        CapturedStderr log;
        if (c.while_running) {
            Start({"us"});
            SetLayout(c.layout);
        } else {
            Start(c.layout);
        }
        if (c.switched)
            Press({alt, shift});
        Type("a");
        Press({ctrl, us_.at(XK_a)});
        Press({ctrl, us_.at(XK_c)});
        Heard heard = Until();
        std::vector<unsigned> ctrl_letters;
        for (const std::string& line : heard.lines) {
            std::istringstream fields(line);
            std::string verb, title;
            unsigned fs = 0, ch = 0;
            if (fields >> verb >> title >> fs >> ch && verb == "WM_CHAR" && (fs & KC_CTRL)) {
                EXPECT_EQ(fs, unsigned{KC_CHAR | KC_SCANCODE | KC_CTRL}) << what << ": " << line;
                ctrl_letters.push_back(ch);
            }
        }
        EXPECT_EQ(ctrl_letters, (std::vector<unsigned>{static_cast<unsigned char>(c.a), static_cast<unsigned char>(c.c)}))
            << what << ":\n"
            << Joined(heard.lines);
        EXPECT_EQ(heard.typed, "") << what;
        // Alt+F opens File; Down and Enter choose Clear.
        Press({alt, us_.at(XK_f)});
        Press({us_.at(XK_Down)});
        Press({us_.at(XK_Return)});
        EXPECT_EQ(ReadUntil(*frames_, "WM_COMMAND", 20000), "WM_COMMAND Keys 3") << what;
        frames_.reset();
        desktop_.reset();
        // The key typed the layout's letter, which the page lacks; the shortcuts typed nothing.
        EXPECT_EQ(Count(log.Text(), "was typed and is not delivered"), 1) << what << ": " << log.Text();
        EXPECT_NE(log.Text().find("(U+0444)"), std::string::npos) << what << ": " << log.Text();
    }
}

} // namespace
} // namespace pm::test
