// Switching windows from the keyboard on a headless desktop, through the desktop's input road:
// kardo, velkrin's control window and a third program, driven by pmctl as a person would.
#include "desktop_fixture.h"
#include "tab_fields.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pm::test {
namespace {

constexpr const char* kKardo = "kardo";
constexpr const char* kVelkrin = "Generic Hook";
constexpr const char* kList = "Window List";
constexpr const char* kMinMaxId = "32772"; // FID_MINMAX

std::string Hex(unsigned long v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

struct Shown {
    std::string title;
    bool active = false;
    int x = 0, y = 0, cx = 0, cy = 0;
};

class Switching : public ::testing::Test {
protected:
    void SetUp() override
    {
        kardo_ = std::make_unique<TestProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "cd '" + folder_.path() + "' && exec " PM_TEST_KARDO});
        ASSERT_EQ(desktop_.Pmctl({"wait", kKardo, "--timeout", "30"}).status, 0);
        velkrin_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "cd '" + folder_.path() + "' && exec " PM_TEST_VELKRIN " F5 /bin/true"});
        ASSERT_EQ(desktop_.Pmctl({"wait", kVelkrin, "--timeout", "30"}).status, 0);
        frames_ = desktop_.StartClient(PM_TEST_FRAME_CLIENT);
    }
    void TearDown() override
    {
        velkrin_->Kill(SIGTERM);
        kardo_->Kill(SIGTERM);
    }

    // A frame of the third program, listed in the task list when tasklist is set.
    void Frame(const std::string& title, bool tasklist, int x = 300, int y = 40)
    {
        const ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | (tasklist ? FCF_TASKLIST : 0);
        frames_->WriteLine("frame " + title + " " + Hex(flags) + " " + Hex(WS_VISIBLE) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " 200 120");
        ASSERT_EQ(ReadUntil(*frames_, "frame ").rfind("frame 0x", 0), 0u);
    }

    // The visible top-level windows, top first.
    std::vector<Shown> Windows()
    {
        std::vector<Shown> shown;
        std::istringstream lines(desktop_.Pmctl({"windows"}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto f = Fields(line);
            if (f.size() < 10 || f[3] != "1")
                continue;
            shown.push_back(Shown{f[9], f[4] == "1", std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8])});
        }
        return shown;
    }
    std::string Active()
    {
        for (const auto& w : Windows())
            if (w.active)
                return w.title;
        return {};
    }
    // The titles of these windows in the order of the screen, top first.
    std::vector<std::string> Order(const std::vector<std::string>& among)
    {
        std::vector<std::string> order;
        for (const auto& w : Windows())
            if (std::find(among.begin(), among.end(), w.title) != among.end())
                order.push_back(w.title);
        return order;
    }
    Shown Window(const std::string& title)
    {
        for (const auto& w : Windows())
            if (w.title == title)
                return w;
        return {};
    }
    int Key(const std::string& key) { return desktop_.Pmctl({"key", key}).status; }
    void Activate(const std::string& title) { ASSERT_EQ(desktop_.Pmctl({"activate", title}).status, 0) << title; }

    // The window list's entries, in its order, and the one it selects.
    struct Entries {
        std::vector<std::string> titles;
        std::string selected;
    };
    Entries ListEntries()
    {
        Entries entries;
        std::istringstream lines(desktop_.Pmctl({"tree", kList}).out);
        std::string line;
        std::getline(lines, line); // the frame itself
        while (std::getline(lines, line)) {
            const auto f = Fields(line.substr(line.find_first_not_of(' ')));
            if (f.size() < 11)
                continue;
            entries.titles.push_back(f[10]);
            if (f[8] == "1")
                entries.selected = f[10];
        }
        return entries;
    }
    void ShowList()
    {
        ASSERT_EQ(Key("ctrl+Esc"), 0);
        ASSERT_EQ(desktop_.Pmctl({"wait", kList, "--timeout", "10"}).status, 0);
    }
    bool ListGone() { return desktop_.Pmctl({"wait", kList, "--gone", "--timeout", "10"}).status == 0; }

    // Minimises velkrin's window with its title bar's button; its height before.
    int MinimiseVelkrin()
    {
        const int cy = Window(kVelkrin).cy;
        EXPECT_EQ(desktop_.Pmctl({"click", kVelkrin, "--id", kMinMaxId}).status, 0);
        EXPECT_TRUE(Eventually([&] { return Window(kVelkrin).cy < cy; })) << "velkrin's window was not minimised";
        return cy;
    }

    Desktop desktop_;
    ScopedTempDir folder_;
    std::unique_ptr<TestProcess> kardo_, velkrin_, frames_;
};

TEST_F(Switching, AltEscPutsTheActiveWindowAtTheBottomAndAltTabLeavesTheOthersInTheirOrder)
{
    auto typist = desktop_.StartClient();
    typist->WriteLine("window Typist 400 300 160 80 336699");
    ASSERT_EQ(ReadUntil(*typist, "window").rfind("window 0x", 0), 0u);
    const std::vector<std::string> all = {kKardo, kVelkrin, "Typist"};
    for (const char* title : {"Typist", kVelkrin, kKardo})
        Activate(title);
    ASSERT_EQ(Order(all), (std::vector<std::string>{kKardo, kVelkrin, "Typist"}));

    struct Step {
        const char* key;
        std::string active;
        std::vector<std::string> order;
    };
    const Step steps[] = {
        {"alt+Esc", kVelkrin, {kVelkrin, "Typist", kKardo}},
        {"alt+Tab", "Typist", {"Typist", kVelkrin, kKardo}},
        {"alt+Tab", kVelkrin, {kVelkrin, "Typist", kKardo}},
        {"alt+Esc", "Typist", {"Typist", kKardo, kVelkrin}},
        {"alt+Esc", kKardo, {kKardo, kVelkrin, "Typist"}},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(Key(s.key), 0) << s.key;
        EXPECT_EQ(Active(), s.active) << s.key;
        EXPECT_EQ(Order(all), s.order) << s.key;
    }
    // No program saw a switching key; the keys go on reaching the focus as before.
    Activate("Typist");
    typist->WriteLine("focus Typist");
    ASSERT_EQ(ReadUntil(*typist, "focused"), "focused");
    ASSERT_EQ(Key("alt+Tab"), 0);
    ASSERT_EQ(Key("alt+Tab"), 0);
    ASSERT_EQ(Active(), "Typist");
    ASSERT_EQ(Key("F7"), 0);
    std::vector<std::string> heard;
    ASSERT_TRUE(ReadLinesUntil(*typist, "WM_CHAR Typist", heard));
    for (std::size_t i = 0; i + 1 < heard.size(); ++i)
        EXPECT_NE(heard[i].rfind("WM_CHAR", 0), 0u) << heard[i];
    std::istringstream words(heard.back());
    std::string verb, title;
    unsigned fs = 0, vk = 0;
    words >> verb >> title >> fs >> vk;
    EXPECT_EQ(vk, unsigned{VK_F7}) << heard.back();
}

TEST_F(Switching, SwitchingSkipsPopupsDisabledAndHiddenWindows)
{
    auto other = desktop_.StartClient();
    for (const char* line : {"window Hidden 10 10 50 50 ff0000 hidden", "window Off 10 10 50 50 00ff00 disabled",
                             "window Pop 10 10 50 50 0000ff popup"}) {
        other->WriteLine(line);
        ASSERT_EQ(ReadUntil(*other, "window").rfind("window 0x", 0), 0u) << line;
    }
    Activate(kVelkrin);
    Activate(kKardo);
    for (const char* key : {"alt+Esc", "alt+Esc", "alt+Tab", "alt+Tab"}) {
        const std::string before = Active();
        ASSERT_EQ(Key(key), 0);
        EXPECT_EQ(Active(), before == kKardo ? kVelkrin : kKardo) << key;
    }
}

TEST_F(Switching, BothKeysRestoreAMinimisedWindowTheyReach)
{
    for (const char* key : {"alt+Esc", "alt+Tab"}) {
        Activate(kVelkrin);
        const int cy = MinimiseVelkrin();
        Activate(kKardo);
        ASSERT_EQ(Key(key), 0);
        EXPECT_EQ(Active(), kVelkrin) << key;
        EXPECT_TRUE(Eventually([&] { return Window(kVelkrin).cy == cy; })) << key << ": not restored";
    }
}

TEST_F(Switching, CtrlEscListsTheTaskListWithTheActiveOneSelected)
{
    Frame("Listed", true);
    Frame("Unlisted", false);
    Activate(kKardo);
    ShowList();
    const auto entries = ListEntries();
    // Every frame in the task list, in the order of the screen; nothing else.
    std::vector<std::string> expected;
    for (const auto& title : Order({kKardo, kVelkrin, "Listed"}))
        expected.push_back(title);
    EXPECT_EQ(entries.titles, expected);
    EXPECT_EQ(entries.selected, kKardo);
    // The desktop's own window, seen like any other, and the active one while it is up.
    EXPECT_EQ(Active(), kList);
    EXPECT_EQ(Order({kList, kKardo}).front(), kList);
    ASSERT_EQ(Key("Esc"), 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kKardo);
}

// Each way of choosing an entry switches to its window and closes the list.
TEST_F(Switching, TheListSwitchesByKeysByADoubleClickAndByPmctlClick)
{
    Activate(kVelkrin);
    Activate(kKardo);
    // Down, Enter: the entry below the active one.
    ShowList();
    ASSERT_EQ(ListEntries().titles, (std::vector<std::string>{kKardo, kVelkrin}));
    ASSERT_EQ(Key("Down"), 0);
    EXPECT_EQ(ListEntries().selected, kVelkrin);
    ASSERT_EQ(Key("Enter"), 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kVelkrin);
    // Up from the top stays there; Down past the end too.
    ShowList();
    ASSERT_EQ(Key("Up"), 0);
    EXPECT_EQ(ListEntries().selected, kVelkrin);
    ASSERT_EQ(Key("Down"), 0);
    ASSERT_EQ(Key("Down"), 0);
    EXPECT_EQ(ListEntries().selected, kKardo);
    ASSERT_EQ(Key("Enter"), 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kKardo);
    // pmctl click on an entry.
    ShowList();
    ASSERT_EQ(desktop_.Pmctl({"click", kList, "--text", kVelkrin}).status, 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kVelkrin);
    // A double click on an entry, at its place on the screen.
    ShowList();
    const Shown list = Window(kList);
    std::istringstream lines(desktop_.Pmctl({"tree", kList}).out);
    int x = 0, y = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto f = Fields(line.substr(line.find_first_not_of(' ')));
        if (f.size() >= 11 && f[10] == kKardo) {
            x = list.x + std::stoi(f[4]) + std::stoi(f[6]) / 2;
            y = list.y + std::stoi(f[5]) + std::stoi(f[7]) / 2;
        }
    }
    ASSERT_NE(x, 0);
    Injector injector(desktop_);
    EXPECT_EQ(injector.Click(x, y), 0);
    EXPECT_EQ(injector.Click(x, y), 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kKardo);
    // A minimised window is restored when it is chosen.
    const int cy = MinimiseVelkrin();
    ShowList();
    ASSERT_EQ(desktop_.Pmctl({"click", kList, "--text", kVelkrin}).status, 0);
    EXPECT_EQ(Active(), kVelkrin);
    EXPECT_TRUE(Eventually([&] { return Window(kVelkrin).cy == cy; })) << "not restored";
}

TEST_F(Switching, TheListFollowsWindowsMadeRenamedAndDestroyedWhileItIsUp)
{
    Activate(kKardo);
    ShowList();
    Frame("Late", true);
    EXPECT_TRUE(Eventually([&] {
        const auto t = ListEntries().titles;
        return std::find(t.begin(), t.end(), "Late") != t.end();
    }));
    frames_->WriteLine("settext Late Later still");
    ASSERT_EQ(ReadUntil(*frames_, "renamed"), "renamed");
    EXPECT_TRUE(Eventually([&] {
        const auto t = ListEntries().titles;
        return std::find(t.begin(), t.end(), "Later still") != t.end() && std::find(t.begin(), t.end(), "Late") == t.end();
    }));
    frames_->WriteLine("destroy Late");
    ASSERT_EQ(ReadUntil(*frames_, "destroyed"), "destroyed");
    EXPECT_TRUE(Eventually([&] { return ListEntries().titles.size() == 2; }));
    // The list is still up and still chooses.
    ASSERT_EQ(desktop_.Pmctl({"click", kList, "--text", kVelkrin}).status, 0);
    ASSERT_TRUE(ListGone());
    EXPECT_EQ(Active(), kVelkrin);
}

TEST_F(Switching, ASystemModalMessageBoxKeepsEveryKeyFromSwitching)
{
    Frame("Owner", true);
    frames_->WriteLine("msgbox Halt system");
    ASSERT_EQ(desktop_.Pmctl({"wait", "Halt", "--timeout", "10"}).status, 0);
    ASSERT_TRUE(Eventually([&] { return Active() == "Halt"; }));
    for (const char* key : {"alt+Esc", "alt+Tab", "ctrl+Esc"}) {
        const auto refused = desktop_.Pmctl({"key", key});
        EXPECT_EQ(refused.status, 1) << key;
        EXPECT_NE(refused.err.find("system-modal"), std::string::npos) << refused.err;
        EXPECT_EQ(Active(), "Halt") << key;
        EXPECT_TRUE(Window(kList).title.empty()) << key;
    }
    ASSERT_EQ(Key("Enter"), 0); // the box's OK
    ASSERT_EQ(ReadUntil(*frames_, "msgbox "), "msgbox " + std::to_string(MBID_OK));
    Activate(kKardo);
    ASSERT_EQ(Key("alt+Esc"), 0);
    EXPECT_NE(Active(), kKardo);
    ShowList();
}

} // namespace
} // namespace pm::test
