// Owners, popups and disabled windows across two programs: what a click or a request to activate
// does, which window is on top, and which window takes the activation when the active one goes.
#include "connection_to_desktop.h"
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

using namespace protocol;

// A tool connection that injects pointer events at screen positions, without activating anything
// first as pmctl click does.
class Pointer {
public:
    explicit Pointer(const Desktop& desktop)
    {
        std::string error;
        connection_ = std::make_unique<ConnectionToDesktop>(desktop.socket_path(), PeerKind::Tool, error);
        EXPECT_TRUE(connection_->is_open()) << error;
    }

    // The status of the press of a click at x, y.
    int Click(int x, int y)
    {
        int status = -1;
        for (std::uint16_t msg : {std::uint16_t{WM_MOUSEMOVE}, std::uint16_t{WM_BUTTON1DOWN}, std::uint16_t{WM_BUTTON1UP}}) {
            const int s = Ask(InjectPointer{next_req_, 0, msg, x, y});
            if (msg == WM_BUTTON1DOWN)
                status = s;
        }
        return status;
    }

    // A key for the window: it reaches its program after everything the desktop sent before it.
    int Key(std::uint32_t to) { return Ask(InjectKey{next_req_, to, KC_CHAR, 1, 0, 'z', 0}); }

private:
    int Ask(const Message& m)
    {
        const std::uint32_t req = next_req_++;
        connection_->Send(m);
        for (;;) {
            auto r = connection_->Receive(10000);
            if (!r)
                return -1;
            if (auto* done = std::get_if<Done>(&r->message); done && done->req == req)
                return done->status;
        }
    }

    std::unique_ptr<ConnectionToDesktop> connection_;
    std::uint32_t next_req_ = 1;
};

struct Screen {
    std::vector<std::string> order; // visible windows, top first
    std::string active;
    bool operator==(const Screen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Screen& s)
{
    for (const auto& t : s.order)
        out << t << " ";
    return out << "(active: " << s.active << ")";
}

Screen Look(Desktop& desktop)
{
    Screen s;
    std::istringstream lines(desktop.Pmctl({"windows"}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string handle, pid, cls, visible, active, x, y, cx, cy, title;
        f >> handle >> pid >> cls >> visible >> active >> x >> y >> cx >> cy >> title;
        if (visible == "1")
            s.order.push_back(title);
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
    for (int i = 0; i < 500 && !((s = Look(desktop)) == expected); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s;
}

// Program A holds Owner, Dialog, Menu and Spare, program B holds Other. Places (lower-left x, y):
// Dialog covers Owner's upper right corner, Menu lies on Owner, Other covers part of Dialog.
const std::map<std::string, std::string> kPlaces = {
    {"Owner", "20 20 300 200 ff0000"}, {"Dialog", "200 150 200 150 00ff00"}, {"Menu", "40 100 100 100 0000ff"},
    {"Spare", "10 300 100 100 ffff00"}, {"Other", "350 50 250 200 ff00ff"},
};
// A point of each window that no other window of the cases covers.
const std::map<std::string, std::pair<int, int>> kPoints = {
    {"Owner", {60, 40}}, {"Dialog", {250, 280}}, {"Menu", {90, 150}}, {"Other", {500, 100}},
};

struct Case {
    const char* what;
    std::vector<std::string> steps; // "A cmd", "B cmd", "click NAME STATUS", "activate NAME STATUS"
    Screen expected;
    std::vector<std::string> a_says, a_never_says;
};

TEST(Owners, ClicksActivationAndZOrderFollowOwnersPopupsAndDisabledWindows)
{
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desktop desktop;
        auto a = desktop.StartClient();
        auto b = desktop.StartClient();
        Pointer pointer(desktop);
        std::map<std::string, std::uint32_t> handles;
        std::vector<std::string> a_lines;
        auto collect = [&](TestProcess& p, const std::string& prefix, std::vector<std::string>* into) {
            for (std::string line = p.ReadLine(); !line.empty(); line = p.ReadLine()) {
                if (into)
                    into->push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            return std::string();
        };
        // Everything the desktop sent to A before this key has reached A's windows when it arrives.
        auto sync = [&] {
            ASSERT_EQ(pointer.Key(handles.at("Owner")), 0);
            ASSERT_FALSE(collect(*a, "WM_CHAR", &a_lines).empty());
        };
        for (const std::string& step : c.steps) {
            std::istringstream in(step);
            std::string verb, name;
            in >> verb >> name;
            if (verb == "A" || verb == "B") {
                TestProcess& p = verb == "A" ? *a : *b;
                std::string rest;
                std::getline(in, rest);
                std::string title = rest.substr(1, rest.find(' ', 1) - 1);
                if (name == "window") {
                    std::string options = rest.substr(1 + title.size());
                    p.WriteLine("window " + title + " " + kPlaces.at(title) + options);
                    const std::string said = collect(p, "window", verb == "A" ? &a_lines : nullptr);
                    ASSERT_EQ(said.substr(0, 9), "window 0x") << step;
                    handles[title] = static_cast<std::uint32_t>(std::stoul(said.substr(7), nullptr, 16));
                    // The desktop has it before anything else happens to it.
                    auto shown = [&] {
                        const auto order = Look(desktop).order;
                        return std::find(order.begin(), order.end(), title) != order.end();
                    };
                    for (int i = 0; i < 500 && !shown(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                } else {
                    p.WriteLine(name + rest);
                    ASSERT_FALSE(collect(p, name, verb == "A" ? &a_lines : nullptr).empty()) << step;
                }
            } else {
                int status;
                in >> status;
                if (verb == "click") {
                    EXPECT_EQ(pointer.Click(kPoints.at(name).first, kPoints.at(name).second), status) << step;
                } else {
                    EXPECT_EQ(desktop.Pmctl({"activate", name}).status, status) << step;
                }
                sync();
            }
        }
        EXPECT_EQ(LookUntil(desktop, c.expected), c.expected);
        sync();
        auto said = [&](const std::string& prefix) {
            return std::any_of(a_lines.begin(), a_lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        for (const auto& line : c.a_says)
            EXPECT_TRUE(said(line)) << line;
        for (const auto& line : c.a_never_says)
            EXPECT_FALSE(said(line)) << line;
    }
}

} // namespace
} // namespace pm::test
