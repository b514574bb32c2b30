// Owners, popups and disabled windows across two programs: what a click or a request to activate
// does, which window is on top, and which window takes the activation when the active one goes.
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

// One look at the desktop, taken by Look and compared by LookUntil. The defaulted comparison
// covers both members, so a case fails on a wrong stacking order even when the right window is
// active.
struct Screen {
    std::vector<std::string> order; // visible windows, top first
    // Title of the window flagged active, or empty when the list flags none, as the case that only
    // sets an owner later expects.
    std::string active;
    bool operator==(const Screen&) const = default;
};

// gtest prints a failed comparison through this, for example "Dialog Other Owner (active:
// Dialog)".
std::ostream& operator<<(std::ostream& out, const Screen& s)
{
    for (const auto& t : s.order)
        out << t << " ";
    return out << "(active: " << s.active << ")";
}

// Builds a Screen from the text of pmctl windows, one window to a line, relying on the list coming
// top first. An empty list gives an empty Screen.
Screen Look(Desktop& desktop)
{
    Screen s;
    std::istringstream lines(desktop.Pmctl({"windows"}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string handle, pid, cls, visible, active, x, y, cx, cy, title;
        // The fields are split at white space, so titles and class names here must be single
        // words. They all stay strings because only the two flags and the title are used.
        f >> handle >> pid >> cls >> visible >> active >> x >> y >> cx >> cy >> title;
        if (visible == "1")
            s.order.push_back(title);
        // Tested apart from the visible flag, so a hidden window that was wrongly left active
        // would still show up here.
        if (active == "1")
            s.active = title;
    }
    return s;
}

// Waits until the desktop shows what is expected: a program's messages to it cross a connection
// of their own.
Screen LookUntil(Desktop& desktop, const Screen& expected)
{
    Screen s;
    // Up to 500 looks with 10 ms between them, so about five seconds plus the time pmctl takes.
    // The assignment inside the condition keeps the latest look, and after a timeout the caller's
    // comparison prints what was really there.
    for (int i = 0; i < 500 && !((s = Look(desktop)) == expected); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s;
}

// Program A holds Owner, Dialog, Menu and Spare, program B holds Other. Places (lower-left x, y):
// Dialog covers Owner's upper right corner, Menu lies on Owner, Other covers part of Dialog.
const std::map<std::string, std::string> kPlaces = {
    {"Owner", "20 20 300 200 ff0000"}, {"Dialog", "200 150 200 150 00ff00"}, {"Menu", "40 100 100 100 0000ff"},
    {"Spare", "10 300 100 100 ffff00"}, {"Other", "350 50 250 200 ff00ff"}, {"Hidden", "30 250 100 100 00ffff"},
};
// A point of each window that no other window of the cases covers.
const std::map<std::string, std::pair<int, int>> kPoints = {
    {"Owner", {60, 40}}, {"Dialog", {250, 280}}, {"Menu", {90, 150}}, {"Other", {500, 100}},
};

// One row of the table. The steps run in order, the screen must then settle on expected, and the
// remaining lists are prefixes looked up in everything the two programs printed during the case,
// regardless of order.
struct Case {
    const char* what;
    std::vector<std::string> steps; // "A cmd", "B cmd", "click NAME STATUS", "activate NAME STATUS"
    Screen expected;
    std::vector<std::string> a_says, a_never_says;
    std::vector<std::string> b_says = {};
};

// Each case creates its windows step by step, injects clicks and activations, waits for the
// expected screen and only then looks at the messages. The checks that something was never said
// depend on sync, which reads A's output up to a later key first.
TEST(Owners, ClicksActivationAndZOrderFollowOwnersPopupsAndDisabledWindows)
{
    // In the first case the click at (60, 40) lies in Owner, which spans 20 to 320 by 20 to 220,
    // and outside Dialog, which starts at (200, 150). It is accepted with 0, yet Dialog becomes
    // active and Owner stays below Other. A click with no window to activate gives 3, and a
    // refused activate request gives 1.
    const Case cases[] = {
        {"a click on a disabled owner activates its enabled owned window and reaches neither",
         {"A window Owner disabled", "A window Dialog owner=Owner", "B window Other", "click Owner 0"},
         {{"Dialog", "Other", "Owner"}, "Dialog"},
         {"WM_ACTIVATE Dialog 1"},
         {"WM_BUTTON1DOWN Owner", "WM_BUTTON1DOWN Dialog"}},
        {"a click on a disabled window that owns nothing enabled is refused and changes nothing",
         {"A window Owner disabled", "B window Other", "activate Other 0", "click Owner 3"},
         {{"Other", "Owner"}, "Other"},
         {},
         {"WM_BUTTON1DOWN Owner", "WM_ACTIVATE Owner"}},
        {"a click on a popup reaches it and leaves its frame active",
         {"A window Owner", "A window Menu owner=Owner popup", "B window Other", "activate Owner 0", "click Menu 0"},
         {{"Menu", "Owner", "Other"}, "Owner"},
         {"WM_ACTIVATE Owner 1", "WM_BUTTON1DOWN Menu"},
         {"WM_ACTIVATE Owner 0", "WM_ACTIVATE Menu"}},
        {"a popup cannot be activated by request",
         {"A window Owner", "A window Menu owner=Owner popup", "activate Owner 0", "activate Menu 1"},
         {{"Menu", "Owner"}, "Owner"},
         {},
         {"WM_ACTIVATE Menu", "WM_ACTIVATE Owner 0"}},
        {"a click raises the owner with its owned window above it",
         {"A window Owner", "A window Dialog owner=Owner", "B window Other", "click Owner 0"},
         {{"Dialog", "Owner", "Other"}, "Owner"},
         {"WM_BUTTON1DOWN Owner", "WM_ACTIVATE Owner 1"},
         {"WM_ACTIVATE Dialog"}},
        {"activating a disabled owner by request activates its owned window",
         {"A window Owner disabled", "A window Dialog owner=Owner", "B window Other", "activate Owner 0"},
         {{"Dialog", "Other", "Owner"}, "Dialog"},
         {"WM_ACTIVATE Dialog 1"},
         {"WM_ACTIVATE Owner"}},
        {"when the active window is destroyed its owner takes the activation before a higher window",
         {"A window Owner", "A window Dialog owner=Owner", "B window Other", "activate Other 0", "click Dialog 0",
          "A destroy Dialog"},
         {{"Owner", "Other"}, "Owner"},
         {"WM_ACTIVATE Dialog 1", "WM_ACTIVATE Owner 1"},
         {}},
        {"when the active window is hidden its owner takes the activation",
         {"A window Owner", "A window Dialog owner=Owner", "B window Other", "activate Other 0", "click Dialog 0",
          "A show Dialog 0"},
         {{"Owner", "Other"}, "Owner"},
         {"WM_ACTIVATE Dialog 1", "WM_ACTIVATE Dialog 0", "WM_ACTIVATE Owner 1"},
         {}},
        {"when the active window goes, neither a popup nor a disabled window takes the activation",
         {"A window Spare", "A window Owner disabled", "A window Menu owner=Owner popup", "B window Other",
          "activate Other 0", "B destroy Other"},
         {{"Spare", "Menu", "Owner"}, "Spare"},
         {"WM_ACTIVATE Spare 1"},
         {"WM_ACTIVATE Owner", "WM_ACTIVATE Menu"}},
        {"a modal window's owner, enabled again before the window goes, takes the activation back",
         {"A window Owner", "A window Dialog owner=Owner", "A enable Owner 0", "B window Other", "click Owner 0",
          "A enable Owner 1", "A destroy Dialog"},
         {{"Owner", "Other"}, "Owner"},
         {"WM_ACTIVATE Dialog 1", "WM_ACTIVATE Owner 1"},
         {"WM_BUTTON1DOWN Owner"}},
        {"a window given an owner later comes above it",
         {"A window Dialog", "A window Owner", "A owner Dialog Owner"},
         {{"Dialog", "Owner"}, ""},
         {},
         {}},
        {"the focus moving to another program tells both windows, with the activation",
         {"A window Owner", "B window Other", "A focus Owner", "click Other 0"},
         {{"Other", "Owner"}, "Other"},
         {"WM_SETFOCUS Owner 1", "WM_ACTIVATE Owner 1", "WM_SETFOCUS Owner 0", "WM_ACTIVATE Owner 0"},
         {},
         {"WM_SETFOCUS Other 1", "WM_ACTIVATE Other 1"}},
        {"the focus given to a window of a hidden frame does not activate it",
         {"A window Hidden hidden", "B window Other", "activate Other 0", "A focus Hidden"},
         {{"Other"}, "Other"},
         {},
         {"WM_SETFOCUS Hidden", "WM_ACTIVATE Hidden"}},
        {"the hidden frame takes that focus and the activation when it is shown",
         {"A window Hidden hidden", "B window Other", "activate Other 0", "A focus Hidden", "A show Hidden 1"},
         {{"Hidden", "Other"}, "Hidden"},
         {"WM_ACTIVATE Hidden 1", "WM_SETFOCUS Hidden 1"},
         {},
         {"WM_ACTIVATE Other 0", "WM_SETFOCUS Other 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A desktop per case, so stacking, activation and focus left by one case cannot decide the
        // next.
        Desktop desktop;
        auto a = desktop.StartClient();
        auto b = desktop.StartClient();
        Injector pointer(desktop);
        std::map<std::string, std::uint32_t> handles;
        // Lines passed over while waiting for an answer are kept here too, since a message may
        // arrive before the reply to the command that caused it.
        std::vector<std::string> a_lines;
        std::vector<std::string> b_lines;
        // Reads p up to a line with this prefix, adding the lines read to the chosen list, and
        // returns the last one, or an empty string when the wait fails. A null list stands for
        // B's.
        auto collect = [&](TestProcess& p, const std::string& prefix, std::vector<std::string>* into) {
            auto& lines = into ? *into : b_lines;
            return ReadLinesUntil(p, prefix, lines) ? lines.back() : std::string();
        };
        // Everything the desktop sent to A before this key has reached A's windows when it arrives.
        std::uint32_t a_first = 0, b_first = 0;
        // Needs a window of A, so each case starts by creating one. An ASSERT that fails in here
        // leaves only the lambda: the failure is recorded and the case goes on.
        auto sync = [&] {
            ASSERT_EQ(pointer.Key(a_first), 0);
            ASSERT_FALSE(collect(*a, "WM_CHAR", &a_lines).empty());
        };
        for (const std::string& step : c.steps) {
            // The first two words decide the form: "A window Owner disabled" gives verb A and name
            // window, while "click Owner 0" gives verb click and name Owner with the status still
            // to read.
            std::istringstream in(step);
            std::string verb, name;
            in >> verb >> name;
            if (verb == "A" || verb == "B") {
                TestProcess& p = verb == "A" ? *a : *b;
                std::string rest;
                std::getline(in, rest);
                // The rest starts with a space. For " Owner disabled" the next space is at 6, so
                // five characters from 1 give "Owner"; without options find returns npos and
                // substr stops at the end of the string.
                std::string title = rest.substr(1, rest.find(' ', 1) - 1);
                if (name == "window") {
                    // Keeps its leading space, so it can be appended directly, and is empty when
                    // the title ends the step.
                    std::string options = rest.substr(1 + title.size());
                    // The place goes between title and options: "window Owner 20 20 300 200 ff0000
                    // disabled".
                    p.WriteLine("window " + title + " " + kPlaces.at(title) + options);
                    const std::string said = collect(p, "window", verb == "A" ? &a_lines : nullptr);
                    ASSERT_EQ(said.substr(0, 9), "window 0x") << step;
                    // Dropping the seven characters of "window " leaves the handle, whose 0x
                    // prefix stoul accepts in base 16.
                    handles[title] = static_cast<std::uint32_t>(std::stoul(said.substr(7), nullptr, 16));
                    // The first window of each program receives the keys that mark a point in its
                    // output. A case must therefore not destroy A's first window; the one that
                    // destroys B's has no b_says to check.
                    auto& first = verb == "A" ? a_first : b_first;
                    if (!first)
                        first = handles[title];
                    // The desktop has it before anything else happens to it.
                    auto shown = [&] {
                        // The title is the last column, so the tab and the newline around it make
                        // this match whole titles only.
                        const std::string list = desktop.Pmctl({"windows"}).out;
                        return list.find("\t" + title + "\n") != std::string::npos;
                    };
                    // A and B talk to the desktop over separate connections, so without this wait
                    // the order in which their windows arrive, and with it the stacking, would be
                    // open. It sleeps at most 2.5 seconds in all, and running out leaves the
                    // verdict to the final comparison.
                    for (int i = 0; i < 500 && !shown(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                } else {
                    p.WriteLine(name + rest);
                    // The answer is awaited by the command's own word, which replies such as
                    // "destroyed", "shown" and "focused" begin with.
                    ASSERT_FALSE(collect(p, name, verb == "A" ? &a_lines : nullptr).empty()) << step;
                }
            } else {
                int status;
                in >> status;
                if (verb == "click") {
                    // A click names a point, not a window: what lies on top there decides who gets
                    // it.
                    EXPECT_EQ(pointer.Click(kPoints.at(name).first, kPoints.at(name).second), status) << step;
                } else {
                    EXPECT_EQ(desktop.Pmctl({"activate", name}).status, status) << step;
                }
                // Reads what this injected step caused in A before the next step can add to it.
                // Steps sent to a client wait for its answer instead.
                sync();
            }
        }
        EXPECT_EQ(LookUntil(desktop, c.expected), c.expected);
        // Needed again because the last step may be a client command, such as destroying Dialog,
        // whose activation messages follow its answer.
        sync();
        for (const auto& line : c.a_says)
            EXPECT_TRUE(AnyStartsWith(a_lines, line)) << line;
        // The length of the prefix sets how much is barred: "WM_ACTIVATE Menu" rules out both
        // gaining and losing the activation, "WM_ACTIVATE Owner 0" only losing it.
        for (const auto& line : c.a_never_says)
            EXPECT_FALSE(AnyStartsWith(a_lines, line)) << line;
        // Some cases give B no window, or destroy its only one, and then there is nowhere to send
        // this key; their b_says must stay empty.
        if (!c.b_says.empty()) {
            ASSERT_EQ(pointer.Key(b_first), 0);
            ASSERT_FALSE(collect(*b, "WM_CHAR", nullptr).empty());
            for (const auto& line : c.b_says)
                EXPECT_TRUE(AnyStartsWith(b_lines, line)) << line;
        }
    }
}

// A system-modal window holds the input for every program until it says so no more, is hidden,
// is destroyed, or its program is killed; each of those gives the other windows their input back.
TEST(Owners, SystemModalWindowHoldsTheInputOnlyWhileItAndItsProgramLive)
{
    // The first three are sent to B as they stand; "kill" is no client command and is handled
    // apart.
    const std::vector<std::string> endings = {"sysmodal Modal 0", "show Modal 0", "destroy Modal", "kill"};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending);
        Desktop desktop;
        auto a = desktop.StartClient();
        auto b = desktop.StartClient();
        a->WriteLine("window Plain 20 20 200 150 ff0000");
        ASSERT_FALSE(ReadUntil(*a, "window ").empty());
        b->WriteLine("window Modal 300 200 200 150 00ff00");
        ASSERT_FALSE(ReadUntil(*b, "window ").empty());
        b->WriteLine("sysmodal Modal 1");
        ASSERT_EQ(ReadUntil(*b, "sysmodal "), "sysmodal set");
        // Its program's message reaches the desktop on a connection of its own: asked until it holds.
        EXPECT_TRUE(Eventually([&] { return desktop.Pmctl({"activate", "Plain"}).status == 1; }));
        // Needs no polling: the refusal just seen shows that the modal state has reached the
        // desktop.
        EXPECT_EQ(desktop.Pmctl({"click", "Plain"}).status, 1);
        EXPECT_EQ(Look(desktop).order.front(), "Modal");
        if (ending == "kill") {
            b->Kill(SIGKILL);
            b->Wait();
        } else {
            b->WriteLine(ending);
            // The word to wait for differs from the command: "destroy Modal" is answered by
            // "destroyed" and "show Modal 0" by "shown". Comparing rfind from position 0 with 0 is
            // a prefix test.
            ReadUntil(*b, ending.rfind("destroy", 0) == 0 ? "destroyed" : ending.rfind("show", 0) == 0 ? "shown" : "sysmodal");
        }
        // Polled like the start, since the end of the modal state also takes time to reach the
        // desktop.
        EXPECT_TRUE(Eventually([&] { return desktop.Pmctl({"activate", "Plain"}).status == 0; }));
        EXPECT_EQ(desktop.Pmctl({"click", "Plain"}).status, 0);
        // The exit status alone would show only that the click was accepted; this line shows that
        // it reached Plain's window procedure.
        EXPECT_FALSE(ReadUntil(*a, "WM_BUTTON1DOWN Plain").empty());
    }
}

} // namespace
} // namespace pm::test
