// The user's keyboard on the visible desktop: with a German layout on a virtual X display, real key
// presses (XTest) give the layout's characters, dead keys compose, and every character reaches the
// focused window once, in the system code page.
#include "desktop_fixture.h"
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
#include <sstream>
#include <string>
#include <vector>

namespace pm::test {
namespace {

// What the desktop writes to its log while the object lives: its standard error is this
// process's, sent to a memory file meanwhile.
class CapturedStderr {
public:
    CapturedStderr() : file_(::memfd_create("pmdesk-stderr", MFD_CLOEXEC)), saved_(::dup(2)) { ::dup2(file_, 2); }
    ~CapturedStderr()
    {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(file_);
    }
    std::string Text() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int file_;
    int saved_;
};

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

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
        const std::string f5_up = "WM_CHAR Keys " + std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP) + " " +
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

} // namespace
} // namespace pm::test
