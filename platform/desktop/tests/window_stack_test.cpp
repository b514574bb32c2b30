// The window stack's rules and the pointer's part in activation, without a socket or a process:
// what the stack posts is recorded instead of sent.
#include "recording_outbox.h"
#include "input_router.h"
#include "window_stack.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace pm::desktop {

void PrintTo(const Region& region, std::ostream* os)
{
    for (const Rect& r : region.Rects())
        *os << "(" << r.x << ", " << r.y << ", " << r.cx << " x " << r.cy << ") ";
}

namespace {

using namespace protocol;

constexpr std::uint32_t Hwnd(std::uint32_t slot, std::uint32_t n) { return (slot << kSlotShift) | n; }
// Two programs, at slots 1 and 2; A1 is the first top-level window of the first.
constexpr std::uint32_t A1 = Hwnd(1, 1), A2 = Hwnd(1, 2), A3 = Hwnd(1, 3);
constexpr std::uint32_t B1 = Hwnd(2, 1), B2 = Hwnd(2, 2);
constexpr std::uint32_t kChildOfA2 = Hwnd(1, 0x100);

struct Recorder : RecordingOutbox {
    Recorder() : RecordingOutbox({1, 2}) {}
};

// A window as a case sets it up: shown at its place unless hidden.
struct Win {
    std::uint32_t hwnd;
    std::uint32_t owner = 0;
    bool popup = false;
    bool enabled = true;
    bool visible = true;
    std::int32_t x = 0, y = 0, cx = 100, cy = 100;
};

TopWindow Top(std::uint32_t hwnd, std::uint32_t style, const char* class_name, std::int32_t x = 0, std::int32_t y = 0,
              std::int32_t cx = 0, std::int32_t cy = 0, bool enabled = true, bool popup = false, std::uint32_t owner = 0)
{
    TopWindow w;
    w.hwnd = hwnd;
    w.slot = SlotOf(hwnd);
    w.style = style;
    w.class_name = class_name;
    w.x = x;
    w.y = y;
    w.cx = cx;
    w.cy = cy;
    w.enabled = enabled;
    w.popup = popup;
    w.owner = owner;
    return w;
}

struct Desk {
    Recorder out;
    WindowStack stack{out, 640, 480};
    SwitchList list{stack, 640, 480};
    InputRouter router{stack, out, list};

    // Each window on top of the ones before it.
    void Add(const Win& w)
    {
        stack.Add(Top(w.hwnd, FS_TASKLIST, "#1", w.x, w.y, w.cx, w.cy, w.enabled, w.popup, w.owner));
        if (w.visible)
            stack.Update(w.hwnd, w.x, w.y, w.cx, w.cy, true, false);
    }
    // A case's screen: its windows, each above the last, and its system-modal window if any.
    void Set(const std::vector<Win>& windows, std::uint32_t system_modal)
    {
        for (const Win& w : windows)
            Add(w);
        if (system_modal)
            stack.SetSystemModal(system_modal, true);
    }
    void Press(std::int32_t x, std::int32_t y)
    {
        router.Queue(InjectPointer{0, 0, WM_BUTTON1DOWN, x, y}, 0);
        router.Queue(InjectPointer{0, 0, WM_BUTTON1UP, x, y}, 0);
        router.Drain();
    }
    // A key pressed and released as pmctl key sends it (no separate Alt or Ctrl key); the status
    // of its key-up.
    std::uint8_t Key(std::uint16_t fs, std::uint16_t vk)
    {
        router.Queue(InjectKey{0, 0, static_cast<std::uint16_t>(fs | KC_VIRTUALKEY), 1, 0, 0, vk}, 0);
        router.Queue(InjectKey{77, 0, static_cast<std::uint16_t>(fs | KC_VIRTUALKEY | KC_KEYUP), 1, 0, 0, vk}, 9);
        router.Drain();
        list.Refresh();
        for (auto it = out.posted.rbegin(); it != out.posted.rend(); ++it)
            if (auto* done = std::get_if<Done>(&it->second); done && done->req == 77 && it->first == 9)
                return done->status;
        return 0xFF;
    }
    // The keys that reached programs: WM_CHAR inputs, by virtual key.
    std::vector<std::uint16_t> KeysHeard() const
    {
        std::vector<std::uint16_t> vks;
        for (const auto& [slot, m] : out.posted)
            if (auto* input = std::get_if<Input>(&m); input && input->msg == WM_CHAR)
                vks.push_back(static_cast<std::uint16_t>(input->mp2 >> 16));
        return vks;
    }
};

struct ActivationCase {
    const char* name;
    std::vector<Win> windows; // made in this order, each above the last
    std::uint32_t system_modal; // 0: none
    std::uint32_t active_before; // activated before the step; 0: none
    std::function<void(Desk&)> step;
    std::uint32_t active_after;
    std::vector<std::uint32_t> order_after; // top first; empty: not looked at
};

const ActivationCase kActivationCases[] = {
    {"the owner takes over from the owned window that goes, over a window above it",
     {{A1}, {B1}, {A2, A1}}, 0, A2, [](Desk& d) { d.stack.Destroy(A2); }, A1, {A1, B1}},
    {"without an owner, the topmost window that can be active takes over, never a popup",
     {{A1}, {B1}, {A2, 0, true}}, 0, B1, [](Desk& d) { d.stack.Destroy(B1); }, A1, {A1, A2}},
    {"hiding the active window activates its owner",
     {{A1}, {B1}, {A2, A1}}, 0, A2,
     [](Desk& d) { d.stack.Update(A2, 0, 0, 100, 100, false, false); }, A1, {}},
    {"a hidden window is no successor: with none left, nothing is active",
     {{A1, 0, false, true, false}, {B1}}, 0, B1, [](Desk& d) { d.stack.Destroy(B1); }, 0, {A1}},
    {"a disabled successor passes activation on to the enabled window it owns",
     {{A1, 0, false, false}, {A2, A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.Destroy(B1); }, A2, {A2, A1}},
    {"the client that goes gives activation to another program's window",
     {{B1}, {A1}, {A2, A1}}, 0, A2, [](Desk& d) { d.stack.ForgetClient(1); }, B1, {B1}},
    {"activating a disabled owner activates the enabled window it owns",
     {{A1, 0, false, false}, {A2, A1}, {B1}}, 0, B1,
     [](Desk& d) { EXPECT_EQ(d.stack.ActivateForTool(A1), kOk); }, A2, {A2, B1, A1}},
    {"a press on a disabled window activates the enabled window it owns",
     {{A1, 0, false, false, true, 0, 0, 200, 200}, {A2, A1, false, true, true, 300, 300}, {B1, 0, false, true, true, 400, 0}},
     0, B1, [](Desk& d) { d.Press(50, 50); }, A2, {A2, B1, A1}},
    {"a press on a disabled window that owns nothing enabled changes nothing",
     {{A1, 0, false, false, true, 0, 0, 200, 200}, {B1, 0, false, true, true, 400, 0}}, 0, B1,
     [](Desk& d) { d.Press(50, 50); }, B1, {B1, A1}},
    {"a press on a window activates it and raises what it owns with it",
     {{A1, 0, false, true, true, 0, 0, 200, 200}, {A2, A1, false, true, true, 300, 300}, {B1, 0, false, true, true, 20, 20}},
     0, B1, [](Desk& d) { d.Press(150, 150); }, A1, {A2, A1, B1}},
    {"a press on a popup leaves its frame active",
     {{A1}, {A2, A1, true, true, true, 300, 300}}, 0, A1, [](Desk& d) { d.Press(350, 350); }, A1, {}},
    {"a program cannot activate a popup",
     {{A1}, {A2, A1, true}, {B1}}, 0, B1, [](Desk& d) { d.stack.ProgramActivates(A2); }, B1, {}},
    {"a tool cannot activate a popup or a hidden window",
     {{A1}, {A2, 0, true}, {A3, 0, false, true, false}}, 0, A1,
     [](Desk& d) {
         EXPECT_EQ(d.stack.ActivateForTool(A2), kRefused);
         EXPECT_EQ(d.stack.ActivateForTool(A3), kRefused);
         EXPECT_EQ(d.stack.ActivateForTool(Hwnd(1, 99)), kNotFound);
     },
     A1, {}},
    {"the focus moving into a popup leaves its frame active",
     {{A1}, {A2, A1, true}}, 0, A1, [](Desk& d) { d.stack.ProgramFocused(1, kChildOfA2, A2); }, A1, {}},
    {"the focus moving into another frame activates it",
     {{A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.ProgramFocused(1, A1, A1); }, A1, {A1, B1}},
    {"an owner given later keeps the owned window above it",
     {{A2}, {A1}}, 0, A1, [](Desk& d) { d.stack.SetState(A2, true, A1); }, A1, {A2, A1}},
    {"a window that would own itself through another has no owner",
     {{A1}, {A2, A1}, {B1}}, 0, B1,
     [](Desk& d) {
         d.stack.SetState(A1, true, A2);
         EXPECT_EQ(d.stack.Find(A1)->owner, 0u);
         EXPECT_TRUE(d.stack.IsOwnedBy(A2, A1));
     },
     B1, {B1, A2, A1}},
    {"a system-modal window blocks the activation of the others",
     {{A1}, {B1}}, B1, B1, [](Desk& d) { EXPECT_EQ(d.stack.ActivateForTool(A1), kRefused); }, B1, {B1, A1}},
    {"a system-modal window blocks a program's own activation",
     {{A1}, {B1}}, B1, B1, [](Desk& d) { d.stack.ProgramActivates(A1); }, B1, {B1, A1}},
    {"a system-modal window stays above a window made after it",
     {{B1}}, B1, B1, [](Desk& d) { d.Add({A1}); }, B1, {B1, A1}},
    {"a press outside a system-modal window brings it forward",
     {{B1, 0, false, true, true, 300, 300}, {A1, 0, false, true, true, 0, 0, 200, 200}}, B1, B1,
     [](Desk& d) { d.Press(50, 50); }, B1, {B1, A1}},
    {"a window that a system-modal window owns may be active",
     {{A1}, {B1}, {B2, B1}}, B1, B1, [](Desk& d) { EXPECT_EQ(d.stack.ActivateForTool(B2), kOk); }, B2, {B2, B1, A1}},
    {"when a system-modal window goes, the others may be active again",
     {{A1}, {B1}}, B1, B1, [](Desk& d) { d.stack.Destroy(B1); }, A1, {A1}},
    {"a system-modal window that is hidden blocks nothing",
     {{A1}, {B1}}, B1, B1,
     [](Desk& d) {
         d.stack.Update(B1, 0, 0, 100, 100, false, false);
         EXPECT_EQ(d.stack.ActivateForTool(A1), kOk);
     },
     A1, {}},
    // What the session's window manager does on a seamless desktop follows the same rules.
    {"the window manager's focus activates the window and raises it",
     {{A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.HostActivated(A1); }, A1, {A1, B1}},
    {"the window manager's focus on a disabled owner activates the enabled window it owns",
     {{A1, 0, false, false}, {A2, A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.HostActivated(A1); }, A2, {A2, B1, A1}},
    {"the window manager's focus on another window leaves a system-modal window active",
     {{A1}, {B1}}, B1, B1, [](Desk& d) { d.stack.HostActivated(A1); }, B1, {B1, A1}},
    {"the window manager's focus on a window gone meanwhile changes nothing",
     {{A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.HostActivated(Hwnd(1, 99)); }, B1, {B1, A1}},
    {"the window manager's stacking is taken, the activation kept",
     {{A1}, {B1}, {A3}}, 0, A3, [](Desk& d) { d.stack.HostOrder({A1, B1, A3}); }, A3, {A1, B1, A3}},
    {"windows the window manager does not name keep their order below those it names",
     {{A1}, {B1}, {A3}}, 0, A3, [](Desk& d) { d.stack.HostOrder({A1, Hwnd(1, 99), A1}); }, A3, {A1, A3, B1}},
    {"in the window manager's stacking an owned window stays above its owner",
     {{A1}, {A2, A1}, {B1}}, 0, B1, [](Desk& d) { d.stack.HostOrder({A1, B1, A2}); }, B1, {A2, A1, B1}},
    {"in the window manager's stacking popups stay on top and hidden windows in their place",
     {{A1}, {A3, 0, false, true, false}, {A2, A1, true}, {B1}}, 0, B1, [](Desk& d) { d.stack.HostOrder({A1, B1}); },
     B1, {A2, A1, A3, B1}},
    {"in the window manager's stacking a system-modal window stays on top",
     {{A1}, {B1}}, B1, B1, [](Desk& d) { d.stack.HostOrder({A1, B1}); }, B1, {B1, A1}},
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class Activation : public testing::TestWithParam<ActivationCase> {};

TEST_P(Activation, Rule)
{
    const ActivationCase& c = GetParam();
    SCOPED_TRACE(c.name);
    Desk d;
    d.Set(c.windows, c.system_modal);
    if (c.active_before)
        d.stack.Activate(c.active_before);
    ASSERT_EQ(d.stack.active(), c.active_before);
    c.step(d);
    EXPECT_EQ(d.stack.active(), c.active_after);
    if (!c.order_after.empty()) {
        EXPECT_EQ(d.stack.order(), c.order_after);
    }
    // The focus follows activation into the window that is active (or its child).
    if (c.active_after && d.stack.focus() != kChildOfA2) {
        EXPECT_EQ(d.stack.TopHolding(d.stack.focus()), c.active_after);
    } else if (!c.active_after) {
        EXPECT_EQ(d.stack.focus(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowStack, Activation, testing::ValuesIn(kActivationCases),
                         [](const testing::TestParamInfo<ActivationCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// The windows that lose and gain activation and the focus are told, the loser first.
TEST(WindowStack, ActivationTellsBothWindowsInOrder)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.stack.Activate(A1);
    d.out.posted.clear();
    d.stack.Activate(B1);
    ASSERT_EQ(d.out.posted.size(), 4u);
    EXPECT_EQ(d.out.posted[0].first, 1u);
    EXPECT_EQ(std::get<ActiveChange>(d.out.posted[0].second).active, 0);
    EXPECT_EQ(d.out.posted[1].first, 2u);
    EXPECT_EQ(std::get<ActiveChange>(d.out.posted[1].second).active, 1);
    const auto& lost = std::get<FocusChange>(d.out.posted[2].second);
    EXPECT_EQ(lost.hwnd, A1);
    EXPECT_EQ(lost.gained, 0);
    const auto& gained = std::get<FocusChange>(d.out.posted[3].second);
    EXPECT_EQ(gained.hwnd, B1);
    EXPECT_EQ(gained.gained, 1);

    // Activating the active window again tells nobody.
    d.out.posted.clear();
    d.stack.Activate(B1);
    EXPECT_TRUE(d.out.posted.empty());
}

// A program that moves its focus itself has told its own windows: only the other program hears.
TEST(WindowStack, TheProgramThatMovesTheFocusIsNotToldOfIt)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.stack.Activate(B1);
    d.out.posted.clear();
    d.stack.ProgramFocused(1, A1, A1);
    for (const auto& [slot, m] : d.out.posted) {
        if (std::holds_alternative<FocusChange>(m)) {
            EXPECT_EQ(slot, 2u);
        }
    }
    EXPECT_EQ(d.stack.focus(), A1);
}

// Blocked by a system-modal window, the program hears that its window did not get the focus.
TEST(WindowStack, AFocusThatASystemModalWindowBlocksIsRefused)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.stack.SetSystemModal(B1, true);
    d.stack.Activate(B1);
    d.out.posted.clear();
    d.stack.ProgramFocused(1, A1, A1);
    ASSERT_EQ(d.out.posted.size(), 1u);
    EXPECT_EQ(d.out.posted[0].first, 1u);
    const auto& refused = std::get<FocusChange>(d.out.posted[0].second);
    EXPECT_EQ(refused.hwnd, A1);
    EXPECT_EQ(refused.gained, 0);
    EXPECT_EQ(d.stack.focus(), B1);
}

// A child that had the focus goes: the focus falls back to its top-level window, and a later
// activation does not name the child.
TEST(WindowStack, AChildThatGoesTakesTheFocusWithIt)
{
    Desk d;
    d.Add({A1});
    d.Add({A2});
    d.stack.ProgramFocused(1, kChildOfA2, A2);
    ASSERT_EQ(d.stack.focus(), kChildOfA2);
    d.stack.ChildGone(A2, kChildOfA2);
    EXPECT_EQ(d.stack.focus(), A2);
    d.stack.Activate(A1);
    d.stack.Activate(A2);
    EXPECT_EQ(d.stack.focus(), A2);
}

// Frames that ask for the shell's place cascade down and to the right, and their program hears
// where they went.
TEST(WindowStack, TheShellCascadesNewFrames)
{
    Desk d;
    for (std::uint32_t n = 1; n <= 2; ++n)
        d.stack.Add(Top(Hwnd(1, n), FS_SHELLPOSITION, "#1"));
    d.stack.Add(Top(Hwnd(1, 3), FS_SHELLPOSITION, "#2"));
    ASSERT_EQ(d.out.posted.size(), 2u);
    const auto& first = std::get<PlaceTop>(d.out.posted[0].second);
    const auto& second = std::get<PlaceTop>(d.out.posted[1].second);
    EXPECT_EQ(first.reason, PlaceTop::kShell);
    EXPECT_EQ(first.cx, 400); // five eighths of 640 x 480
    EXPECT_EQ(first.cy, 300);
    EXPECT_EQ(second.x - first.x, 24);
    EXPECT_EQ(second.y - first.y, -24);
    EXPECT_EQ(d.stack.Find(Hwnd(1, 3))->cx, 0); // not a frame: left where its program put it
}

// A new screen size goes to every program (each tells its own top-level windows), the whole
// screen is damaged and the shell's cascade takes the new size. The same size again says nothing.
TEST(WindowStack, ANewScreenSizeReachesEveryProgram)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.stack.TakeDamage();
    d.out.posted.clear();
    d.stack.SetScreen(800, 600);
    EXPECT_EQ(d.stack.TakeDamage(), Region(Rect{0, 0, 800, 600}));
    ASSERT_EQ(d.out.posted.size(), 1u);
    EXPECT_EQ(d.out.posted[0].first, 0u);
    const auto& size = std::get<ScreenSize>(d.out.posted[0].second);
    EXPECT_EQ(size.cx, 800);
    EXPECT_EQ(size.cy, 600);

    d.out.posted.clear();
    d.stack.SetScreen(800, 600);
    EXPECT_TRUE(d.out.posted.empty());
    EXPECT_FALSE(d.stack.damaged());
    d.stack.Add(Top(A3, FS_SHELLPOSITION, "#1"));
    ASSERT_EQ(d.out.posted.size(), 1u);
    EXPECT_EQ(std::get<PlaceTop>(d.out.posted[0].second).cx, 500); // five eighths of 800
}

PixelMap Buffer(std::int32_t cx, std::int32_t cy);

// What the window manager does to a frame's shape reaches its program as the system command
// that makes it so, only while the frame is not in that shape; its close as the system menu's Close.
TEST(WindowStack, TheWindowManagersShapesAndCloseReachTheFrameAsSystemCommands)
{
    Desk d;
    d.Add({A1});
    d.stack.Add(Top(A2, 0, "#2", 0, 0, 10, 10)); // no frame: it has no shape to take
    d.out.posted.clear();
    const auto command = [&]() -> std::vector<std::uint64_t> {
        std::vector<std::uint64_t> heard;
        for (const auto& [slot, m] : d.out.Take()) {
            const auto& command = std::get<SystemCommand>(m);
            EXPECT_EQ(slot, 1u);
            EXPECT_EQ(command.hwnd, A1);
            heard.push_back(command.command);
            heard.push_back(command.source);
        }
        return heard;
    };
    d.stack.HostShaped(A1, HostShape::kMinimized);
    EXPECT_EQ(command(), (std::vector<std::uint64_t>{SC_MINIMIZE, CMDSRC_OTHER}));
    d.stack.SetShape(A1, HostShape::kMinimized);
    d.stack.HostShaped(A1, HostShape::kMinimized);
    EXPECT_EQ(command(), (std::vector<std::uint64_t>{})) << "minimised already";
    d.stack.HostShaped(A1, HostShape::kNormal);
    EXPECT_EQ(command(), (std::vector<std::uint64_t>{SC_RESTORE, CMDSRC_OTHER}));
    d.stack.HostShaped(A1, HostShape::kMaximized);
    EXPECT_EQ(command(), (std::vector<std::uint64_t>{SC_MAXIMIZE, CMDSRC_OTHER}));
    d.stack.HostClosed(A1);
    EXPECT_EQ(command(), (std::vector<std::uint64_t>{SC_CLOSE, CMDSRC_MENU}));

    d.stack.HostShaped(A2, HostShape::kMinimized);
    d.stack.HostShaped(Hwnd(1, 99), HostShape::kMinimized);
    d.stack.HostClosed(Hwnd(1, 99));
    ASSERT_TRUE(d.list.Show());
    d.out.posted.clear();
    d.stack.HostClosed(SwitchList::kHwnd);
    EXPECT_TRUE(d.out.posted.empty());
}

// A move or size by the window manager places the window and tells its program, which applies it;
// the same place again says nothing, and neither popups nor hidden windows are the window
// manager's to place.
TEST(WindowStack, TheWindowManagersPlaceReachesTheProgram)
{
    Desk d;
    d.Add({A1});
    d.Add({A2, A1, true});
    d.Add({A3, 0, false, true, false});
    d.out.posted.clear();
    d.stack.HostPlaced(A1, 30, 40, 200, 100);
    ASSERT_EQ(d.out.posted.size(), 1u);
    const auto& place = std::get<PlaceTop>(d.out.posted[0].second);
    EXPECT_EQ(place.hwnd, A1);
    EXPECT_EQ(place.reason, PlaceTop::kHost);
    EXPECT_EQ((std::vector<std::int32_t>{place.x, place.y, place.cx, place.cy}),
              (std::vector<std::int32_t>{30, 40, 200, 100}));
    const TopWindow& w = *d.stack.Find(A1);
    EXPECT_EQ((std::vector<std::int32_t>{w.x, w.y, w.cx, w.cy}), (std::vector<std::int32_t>{30, 40, 200, 100}));
    d.out.posted.clear();
    d.stack.HostPlaced(A1, 30, 40, 200, 100);
    d.stack.HostPlaced(A2, 1, 1, 1, 1);
    d.stack.HostPlaced(A3, 1, 1, 1, 1);
    d.stack.HostPlaced(Hwnd(1, 99), 1, 1, 1, 1);
    EXPECT_TRUE(d.out.posted.empty());
    // Beyond what a place can be, it is the nearest that can.
    d.stack.HostPlaced(A1, -100000, 100000, 100000, -5);
    const auto& far = std::get<PlaceTop>(d.out.posted.at(0).second);
    EXPECT_EQ((std::vector<std::int32_t>{far.x, far.y, far.cx, far.cy}), (std::vector<std::int32_t>{-32768, 32767, 32767, 0}));
}

// The window manager maximises a frame and gives it its work area; the frame, maximising on the
// system command that came before the place, puts itself over the whole screen, and is given the
// window manager's place again once it says it is maximised. The same for a restore of a minimised
// frame.
TEST(WindowStack, AFrameTakesThePlaceTheWindowManagerGaveItsShape)
{
    Desk d;
    d.Add({A1, 0, false, true, true, 10, 10, 100, 100});
    d.stack.HostShaped(A1, HostShape::kMaximized);
    d.stack.HostPlaced(A1, 0, 30, 640, 450);
    d.stack.Update(A1, -4, -4, 648, 488, true, false); // the frame's own maximised place
    d.out.posted.clear();
    d.stack.SetShape(A1, HostShape::kMaximized);
    ASSERT_EQ(d.out.posted.size(), 1u);
    const auto& place = std::get<PlaceTop>(d.out.posted[0].second);
    EXPECT_EQ(place.reason, PlaceTop::kHost);
    EXPECT_EQ((std::vector<std::int32_t>{place.x, place.y, place.cx, place.cy}), (std::vector<std::int32_t>{0, 30, 640, 450}));
    // Maximised by its own button, it takes the place the window manager then gives.
    d.stack.SetShape(A1, HostShape::kNormal);
    d.stack.HostShaped(A1, HostShape::kNormal);
    d.out.posted.clear();
    d.stack.SetShape(A1, HostShape::kMaximized);
    EXPECT_TRUE(d.out.posted.empty()) << "no place of the window manager's while maximised";

    // Minimised, the frame is at its icon's place: the window manager's place on its restore
    // waits for the frame to be restored, then is given.
    d.stack.SetShape(A1, HostShape::kMinimized);
    d.stack.Update(A1, 8, 8, 72, 56, true, false);
    d.stack.HostShaped(A1, HostShape::kMinimized);
    d.stack.HostShaped(A1, HostShape::kNormal);
    d.out.posted.clear();
    d.stack.HostPlaced(A1, 50, 60, 300, 200);
    EXPECT_TRUE(d.out.posted.empty()) << "an icon is not placed";
    d.stack.Update(A1, 10, 10, 100, 100, true, false); // the frame's own normal place
    d.stack.SetShape(A1, HostShape::kNormal);
    ASSERT_EQ(d.out.posted.size(), 1u);
    const auto& restored = std::get<PlaceTop>(d.out.posted[0].second);
    EXPECT_EQ((std::vector<std::int32_t>{restored.x, restored.y, restored.cx, restored.cy}),
              (std::vector<std::int32_t>{50, 60, 300, 200}));
    d.out.posted.clear();
    d.stack.SetShape(A1, HostShape::kMaximized);
    d.stack.SetShape(A1, HostShape::kNormal);
    EXPECT_TRUE(d.out.posted.empty()) << "the window manager's place on a restore is given once";

    // Maximised, minimised and restored by the window manager, which gives no new place: the frame
    // is maximised at the place it last gave.
    d.stack.HostShaped(A1, HostShape::kMaximized);
    d.stack.HostPlaced(A1, 0, 30, 640, 450);
    d.stack.SetShape(A1, HostShape::kMaximized);
    d.stack.SetShape(A1, HostShape::kMinimized);
    d.stack.Update(A1, 8, 8, 72, 56, true, false);
    d.stack.HostShaped(A1, HostShape::kMinimized);
    d.stack.HostShaped(A1, HostShape::kMaximized);
    d.stack.Update(A1, -4, -4, 648, 488, true, false);
    d.out.posted.clear();
    d.stack.SetShape(A1, HostShape::kMaximized);
    ASSERT_EQ(d.out.posted.size(), 1u);
    const auto& again = std::get<PlaceTop>(d.out.posted[0].second);
    EXPECT_EQ((std::vector<std::int32_t>{again.x, again.y, again.cx, again.cy}), (std::vector<std::int32_t>{0, 30, 640, 450}));
}

// A seamless desktop follows the stack only when something a host window shows changed.
TEST(WindowStack, EveryChangeAHostWindowShowsIsCounted)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    using Step = std::function<void(Desk&)>;
    const std::pair<const char*, Step> changes[] = {
        {"the order", [](Desk& x) { x.stack.Raise(A1); }},
        {"a title", [](Desk& x) { x.stack.SetTitle(A1, "new"); }},
        {"disabled", [](Desk& x) { x.stack.SetState(A1, false, 0); }},
        {"an owner", [](Desk& x) { x.stack.SetState(A1, true, B1); }},
        {"a shape", [](Desk& x) { x.stack.SetShape(B1, HostShape::kMinimized); }},
        {"the activation", [](Desk& x) { x.stack.Activate(A1); }},
        {"a move", [](Desk& x) { x.stack.Update(A1, 5, 5, 100, 100, true, false); }},
        {"system modal", [](Desk& x) { x.stack.SetSystemModal(A1, true); }},
        {"a buffer", [](Desk& x) { x.stack.SetPixels(A1, Buffer(10, 10)); }},
        {"a window gone", [](Desk& x) { x.stack.Destroy(B1); }},
    };
    for (const auto& [name, step] : changes) {
        const std::uint64_t before = d.stack.changes();
        step(d);
        EXPECT_NE(d.stack.changes(), before) << name;
    }
    // A focus of the window manager's that the stack refuses is a change too: the active window
    // must be asked for again.
    d.stack.SetSystemModal(A1, false);
    d.Add({A2, A1});
    d.stack.SetState(A1, false, 0);
    d.stack.Activate(A2);
    std::uint64_t before = d.stack.changes();
    d.stack.HostActivated(A1);
    EXPECT_EQ(d.stack.active(), A2);
    EXPECT_NE(d.stack.changes(), before) << "a refused focus";

    before = d.stack.changes();
    d.stack.HostActivated(A2);
    EXPECT_EQ(d.stack.changes(), before) << "the window manager's focus on the active window";
    d.stack.SetShape(A1, HostShape::kNormal);
    d.stack.Update(A1, 5, 5, 100, 100, true, false);
    d.stack.Commit(A1, Rect{0, 0, 5, 5});
    EXPECT_EQ(d.stack.changes(), before) << "the same shape and place again, and a paint, are no change of the host window";
}

// A seamless desktop's damage: each shown window's own painted parts, in its buffer's coordinates,
// and then none at all, the screen's included.
TEST(WindowStack, EachWindowShowsItsOwnDamage)
{
    Desk d;
    d.Add({A1, 0, false, true, true, 10, 20, 100, 100});
    d.Add({B1, 0, false, true, true, 600, -50, 100, 100});
    d.Add({A2, 0, false, true, false});
    for (std::uint32_t hwnd : {A1, B1, A2})
        d.stack.SetPixels(hwnd, Buffer(100, 100));
    const auto take = [&] {
        std::map<std::uint32_t, Region> shown;
        d.stack.TakeWindowDamage([&](const TopWindow& w, const Region& painted) { shown[w.hwnd] = painted; });
        return shown;
    };
    auto shown = take();
    EXPECT_EQ(shown.size(), 2u) << "a new buffer shows whole; a hidden window shows nothing yet";
    EXPECT_EQ(shown[A1], Region(Rect{0, 0, 100, 100}));
    EXPECT_FALSE(d.stack.damaged());
    d.stack.Commit(A1, Rect{5, 6, 2, 16});
    d.stack.Commit(B1, Rect{90, 90, 50, 50}); // off the screen and past the buffer: what is in the buffer
    d.stack.Commit(A2, Rect{0, 0, 5, 5});
    d.stack.Update(A1, 30, 20, 100, 100, true, false); // a move shows nothing of its own
    shown = take();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[A1], Region(Rect{5, 6, 2, 16}));
    EXPECT_EQ(shown[B1], Region(Rect{90, 90, 10, 10}));
    EXPECT_FALSE(d.stack.damaged());
    EXPECT_TRUE(take().empty());
    // Shown, the hidden window shows what its program painted meanwhile: its whole new buffer.
    d.stack.Update(A2, 0, 0, 100, 100, true, false);
    shown = take();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[A2], Region(Rect{0, 0, 100, 100}));
    EXPECT_FALSE(d.stack.damaged());
    EXPECT_TRUE(d.stack.TakeDamage().empty()) << "nothing of the screen is left to compose";
}

// A buffer of cx x cy pixels as a program gives it.
PixelMap Buffer(std::int32_t cx, std::int32_t cy)
{
    UniqueFd fd(::memfd_create("pm-test-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const std::uint32_t stride = static_cast<std::uint32_t>(cx) * 4;
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(stride) * cy), 0);
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    PixelMap map;
    std::string error;
    EXPECT_TRUE(map.Map(std::move(fd), static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy), stride, error))
        << error;
    return map;
}

// Rectangles of the 640 x 480 screen's image, from its top-left corner: a window at (x, y) of
// the platform's coordinates, cy high, has its top row at 480 - y - cy.
Region Screen(const std::vector<Rect>& rects)
{
    Region r;
    for (const Rect& rect : rects)
        r.Add(rect);
    return r;
}

struct DamageCase {
    const char* name;
    std::vector<Win> windows; // each with a buffer of its size, made in this order
    std::function<void(Desk&)> step;
    std::vector<Rect> damage; // the screen's, after the step
};

// A1 at (10, 20) is 100 x 100: on the image from (10, 360). B1 overlaps its right half.
const Win kA{A1, 0, false, true, true, 10, 20, 100, 100};
const Win kB{B1, 0, false, true, true, 60, 20, 100, 100};

const DamageCase kDamageCases[] = {
    {"a commit: its rectangle at the window's place", {kA},
     [](Desk& d) { d.stack.Commit(A1, Rect{5, 6, 2, 16}); }, {{15, 366, 2, 16}}},
    {"two commits: both, and no more", {kA},
     [](Desk& d) {
         d.stack.Commit(A1, Rect{0, 0, 10, 10});
         d.stack.Commit(A1, Rect{50, 50, 10, 10});
     },
     {{10, 360, 10, 10}, {60, 410, 10, 10}}},
    {"a commit past the buffer, however far: what lies in it", {kA},
     [](Desk& d) {
         d.stack.Commit(A1, Rect{90, 95, 50, 50});
         d.stack.Commit(A1, Rect{2147483000, 0, 2147483000, 2147483000});
         d.stack.Commit(A1, Rect{-5, -5, -10, 40});
     },
     {{100, 455, 10, 5}}},
    {"a commit of a window partly off the screen: what lies on it",
     {{A1, 0, false, true, true, 600, -50, 100, 100}}, [](Desk& d) { d.stack.Commit(A1, Rect{0, 0, 100, 100}); },
     {{600, 430, 40, 50}}},
    {"a commit of a hidden window: nothing", {{A1, 0, false, true, false}},
     [](Desk& d) { d.stack.Commit(A1, Rect{0, 0, 10, 10}); }, {}},
    {"a move: the old place and the new", {kA},
     [](Desk& d) { d.stack.Update(A1, 30, 20, 100, 100, true, false); }, {{10, 360, 120, 100}}},
    {"a size: the old place and the new", {kA},
     [](Desk& d) { d.stack.Update(A1, 10, 0, 100, 120, true, false); }, {{10, 360, 100, 120}}},
    {"the desktop's move on a frame tracked by the pointer: the old place and the new", {kA},
     [](Desk& d) { d.stack.Place(A1, PlaceTop::kTrack, 200, 20, 100, 100); },
     {{10, 360, 100, 100}, {200, 360, 100, 100}}},
    {"a window shown: its place", {{A1, 0, false, true, false, 10, 20, 100, 100}},
     [](Desk& d) { d.stack.Update(A1, 10, 20, 100, 100, true, false); }, {{10, 360, 100, 100}}},
    {"a window hidden: its place", {kA},
     [](Desk& d) { d.stack.Update(A1, 10, 20, 100, 100, false, false); }, {{10, 360, 100, 100}}},
    {"a place given again unchanged: nothing", {kA},
     [](Desk& d) { d.stack.Update(A1, 10, 20, 100, 100, true, false); }, {}},
    {"a raise over a window it overlaps: where they overlap", {kA, kB},
     [](Desk& d) { d.stack.Raise(A1); }, {{60, 360, 50, 100}}},
    {"a raise of the window on top: nothing", {kA, kB}, [](Desk& d) { d.stack.Raise(B1); }, {}},
    {"a raise over windows it does not overlap: nothing", {kA, {B1, 0, false, true, true, 300, 300}},
     [](Desk& d) { d.stack.Raise(A1); }, {}},
    {"an owner given that takes its owned window above it: where they overlap", {kB, kA},
     [](Desk& d) { d.stack.SetState(B1, true, A1); }, {{60, 360, 50, 100}}},
    {"a new buffer: the window's place", {kA}, [](Desk& d) { d.stack.SetPixels(A1, Buffer(50, 50)); },
     {{10, 360, 100, 100}}},
    {"a window destroyed: its place, and what it painted no more", {kA, kB},
     [](Desk& d) {
         d.stack.Commit(B1, Rect{0, 0, 100, 100});
         d.stack.Destroy(B1);
         d.stack.Commit(A1, Rect{0, 0, 1, 1});
     },
     {{10, 360, 1, 1}, {60, 360, 100, 100}}},
    {"a program gone: the places of its windows", {kA, {A2, 0, false, true, true, 300, 300, 10, 10}},
     [](Desk& d) { d.stack.ForgetClient(1); }, {{10, 360, 100, 100}, {300, 170, 10, 10}}},
    {"the window list shown, another entry selected, hidden: its place each time",
     {kA, {A2, 0, false, true, true, 300, 300, 10, 10}},
     [](Desk& d) {
         ASSERT_TRUE(d.list.Show());
         const TopWindow& list = *d.stack.Find(SwitchList::kHwnd);
         const Region place(Rect{list.x, 480 - list.y - list.cy, list.cx, list.cy});
         EXPECT_EQ(d.stack.TakeDamage(), place);
         d.list.Key(KC_VIRTUALKEY, VK_END);
         EXPECT_EQ(d.stack.TakeDamage(), place);
         d.list.Hide();
         EXPECT_EQ(d.stack.TakeDamage(), place);
     },
     {}},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, ScreenRectangles)
{
    const DamageCase& c = GetParam();
    Desk d;
    EXPECT_EQ(d.stack.TakeDamage(), Region(Rect{0, 0, 640, 480})) << "the first frame shows the whole screen";
    for (const Win& w : c.windows) {
        d.Add(w);
        d.stack.SetPixels(w.hwnd, Buffer(w.cx, w.cy));
    }
    d.stack.TakeDamage();
    EXPECT_FALSE(d.stack.damaged());
    c.step(d);
    EXPECT_EQ(d.stack.TakeDamage(), Screen(c.damage));
    EXPECT_FALSE(d.stack.damaged()) << "taken, the damage is gone";
    EXPECT_TRUE(d.stack.TakeDamage().empty());
}

INSTANTIATE_TEST_SUITE_P(WindowStack, Damage, testing::ValuesIn(kDamageCases));

// The point at the top of the stack: the visible window there, above those it covers.
TEST(WindowStack, TopAtFindsTheVisibleWindowOnTop)
{
    Desk d;
    d.Add({A1, 0, false, true, true, 0, 0, 200, 200});
    d.Add({B1, 0, false, true, true, 100, 100, 200, 200});
    d.Add({B2, 0, false, true, false, 0, 0, 640, 480});
    EXPECT_EQ(d.stack.TopAt(150, 150), B1);
    EXPECT_EQ(d.stack.TopAt(50, 50), A1);
    EXPECT_EQ(d.stack.TopAt(199, 199), B1);
    EXPECT_EQ(d.stack.TopAt(350, 350), 0u);
    d.stack.Raise(A1);
    EXPECT_EQ(d.stack.TopAt(150, 150), A1);
}

// ---- Switching from the keyboard ----

constexpr std::uint16_t kAltEsc[] = {KC_ALT, VK_ESC}, kAltTab[] = {KC_ALT, VK_TAB}, kCtrlEsc[] = {KC_CTRL, VK_ESC};

struct SwitchCase {
    const char* name;
    std::vector<Win> windows; // made in this order, each above the last
    std::uint32_t system_modal;
    std::uint32_t active_before;
    const std::uint16_t* key; // fs, vk
    std::uint8_t status;
    std::uint32_t active_after;
    std::vector<std::uint32_t> order_after; // top first
};

const SwitchCase kSwitchCases[] = {
    {"Alt+Esc activates the next window and puts the active one at the bottom",
     {{A1}, {B1}, {A3}}, 0, A3, kAltEsc, kOk, B1, {B1, A1, A3}},
    {"Alt+Tab activates the next window and leaves the others in their order",
     {{A1}, {B1}, {A3}}, 0, A3, kAltTab, kOk, B1, {B1, A3, A1}},
    {"both skip popups, disabled and hidden windows",
     {{A1}, {B1, 0, true}, {A2, 0, false, false}, {B2, 0, false, true, false}, {A3}}, 0, A3, kAltTab, kOk, A1, {}},
    {"Alt+Esc puts the active window's owner and all it owns at the bottom together",
     {{A1}, {B1}, {A2, A1}}, 0, A2, kAltEsc, kOk, B1, {B1, A2, A1}},
    {"the windows of the active one's owner are never the next",
     {{B1}, {A1}, {A2, A1}}, 0, A2, kAltTab, kOk, B1, {B1, A2, A1}},
    {"a disabled owner is skipped, the enabled window it owns is reached",
     {{A1, 0, false, false}, {A2, A1}, {B1}}, 0, B1, kAltEsc, kOk, A2, {A2, A1, B1}},
    {"with no other window that can be active, nothing changes",
     {{A1}, {B1, 0, false, false}}, 0, A1, kAltTab, kOk, A1, {A1, B1}},
    {"a system-modal window keeps Alt+Esc from switching",
     {{A1}, {B1}}, B1, B1, kAltEsc, kRefused, B1, {B1, A1}},
    {"a system-modal window keeps Alt+Tab from switching",
     {{A1}, {B1}}, B1, B1, kAltTab, kRefused, B1, {B1, A1}},
    {"a system-modal window keeps the window list from showing",
     {{A1}, {B1}}, B1, B1, kCtrlEsc, kRefused, B1, {B1, A1}},
    {"Ctrl+Esc shows the window list on top, active",
     {{A1}, {B1}}, 0, B1, kCtrlEsc, kOk, SwitchList::kHwnd, {SwitchList::kHwnd, B1, A1}},
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class Switch : public testing::TestWithParam<SwitchCase> {};

TEST_P(Switch, Rule)
{
    const SwitchCase& c = GetParam();
    SCOPED_TRACE(c.name);
    Desk d;
    d.Set(c.windows, c.system_modal);
    d.stack.Activate(c.active_before);
    d.out.posted.clear();
    EXPECT_EQ(d.Key(c.key[0], c.key[1]), c.status);
    EXPECT_EQ(d.stack.active(), c.active_after);
    if (!c.order_after.empty()) {
        EXPECT_EQ(d.stack.order(), c.order_after);
    }
    // No program hears a switching key; the program switched to hears that it was.
    EXPECT_TRUE(d.KeysHeard().empty());
    bool told = false;
    for (const auto& [slot, m] : d.out.posted)
        if (auto* s = std::get_if<SwitchedTo>(&m)) {
            EXPECT_EQ(s->hwnd, c.active_after);
            EXPECT_EQ(slot, SlotOf(c.active_after));
            told = true;
        }
    EXPECT_EQ(told, c.active_after != c.active_before && SlotOf(c.active_after) != kDesktopSlot);
}

INSTANTIATE_TEST_SUITE_P(WindowStack, Switch, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// The Alt key-up that ends a switch made while Alt was held reaches no frame (it would enter the
// frame's action bar); every other key, and a later Alt pressed alone, reaches the focus.
TEST(WindowStack, TheAltThatEndsASwitchReachesNoProgram)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.stack.Activate(B1);
    d.out.posted.clear();
    const auto key = [&](std::uint16_t fs, std::uint16_t vk) {
        d.router.Queue(InjectKey{0, 0, static_cast<std::uint16_t>(fs | KC_VIRTUALKEY), 1, 0, 0, vk}, 0);
        d.router.Drain();
    };
    key(0, VK_ALT);
    key(KC_ALT, VK_TAB);
    key(KC_ALT | KC_KEYUP, VK_TAB);
    key(KC_KEYUP, VK_ALT);
    EXPECT_EQ(d.stack.active(), A1);
    EXPECT_EQ(d.KeysHeard(), std::vector<std::uint16_t>{VK_ALT}); // its key-down only
    key(0, VK_ALT);
    key(KC_KEYUP, VK_ALT);
    key(0, VK_F7);
    EXPECT_EQ(d.KeysHeard(), (std::vector<std::uint16_t>{VK_ALT, VK_ALT, VK_ALT, VK_F7}));
}

// With Alt held, each Tab goes one window on (Shift+Tab one back) through the windows below the
// active one, then from the top; the window reached is shown on top, and nothing is activated
// until Alt goes up, and then the window reached is, the others in their order from before. A
// window gone meanwhile leaves the cycle.
TEST(WindowStack, TabsWithAltHeldGoOneWindowOnEachAndActivateAsAltGoesUp)
{
    // gone: B1 is destroyed; esc: Alt+Esc, which ends the cycle and switches as ever
    const std::uint16_t tab = KC_ALT, back = KC_ALT | KC_SHIFT, gone = 0xFFFF, esc = 0xFFFE;
    const struct {
        const char* what;
        std::vector<std::uint16_t> tabs;
        std::uint32_t active_after;
    } cases[] = {
        {"one Tab: the window before", {tab}, B1},
        {"two Tabs: the third", {tab, tab}, A1},
        {"three Tabs: round to the active one", {tab, tab, tab}, A3},
        {"four Tabs: round again", {tab, tab, tab, tab}, B1},
        {"Shift goes back", {tab, tab, back}, B1},
        {"Shift first: the bottom one", {back}, A1},
        {"the window reached is gone: the next after it", {tab, gone}, A1},
        {"a window before the one reached is gone", {tab, tab, gone, back}, A3},
        {"Alt+Esc after two Tabs: the order as before, the active one to the bottom", {tab, tab, esc}, B1},
    };
    for (const auto& c : cases) {
        Desk d;
        d.Add({A1});
        d.Add({B1});
        d.Add({A3});
        d.stack.Activate(A3);
        const auto key = [&](std::uint16_t fs, std::uint16_t vk) {
            d.router.Queue(InjectKey{0, 0, static_cast<std::uint16_t>(fs | KC_VIRTUALKEY), 1, 0, 0, vk}, 0);
            d.router.Drain();
        };
        key(0, VK_ALT);
        for (std::uint16_t fs : c.tabs) {
            if (fs == gone) {
                d.stack.Destroy(B1);
                d.router.ForgetWindow(B1);
                continue;
            }
            if (fs == esc) {
                key(KC_ALT, VK_ESC);
                key(KC_ALT | KC_KEYUP, VK_ESC);
                continue;
            }
            key(fs, VK_TAB);
            key(static_cast<std::uint16_t>(fs | KC_KEYUP), VK_TAB);
        }
        if (c.tabs.back() == esc) {
            key(KC_KEYUP, VK_ALT);
            EXPECT_EQ(d.stack.active(), B1) << c.what;
            EXPECT_EQ(d.stack.order(), (std::vector<std::uint32_t>{B1, A1, A3})) << c.what;
            continue;
        }
        EXPECT_EQ(d.stack.active(), A3) << c.what << ": activated before Alt went up";
        EXPECT_EQ(d.stack.order().front(), c.active_after) << c.what << ": not shown on top";
        key(KC_KEYUP, VK_ALT);
        EXPECT_EQ(d.stack.active(), c.active_after) << c.what;
        std::vector<std::uint32_t> order{c.active_after};
        for (std::uint32_t w : {A3, B1, A1})
            if (w != c.active_after && d.stack.Find(w))
                order.push_back(w);
        EXPECT_EQ(d.stack.order(), order) << c.what;
    }
}

// A tool's key-up is alone (the frame's Alt pressed alone) when no other key of the tool went down
// since its press; what the tool claims is not taken.
TEST(WindowStack, AToolsKeyUpIsAloneWhenNoOtherKeyWentDownSinceItsPress)
{
    Desk d;
    d.Add({A1});
    d.stack.Activate(A1);
    const auto alone = [&](std::uint16_t fs, std::uint16_t vk) {
        d.out.posted.clear();
        d.router.Queue(InjectKey{0, 0, static_cast<std::uint16_t>(fs | KC_VIRTUALKEY), 1, 0x38, 0, vk}, 7);
        d.router.Drain();
        for (const auto& [slot, m] : d.out.posted)
            if (auto* input = std::get_if<Input>(&m); input && input->msg == WM_CHAR)
                return (input->mp1 & KC_LONEKEY) != 0;
        ADD_FAILURE() << "the key reached no window";
        return false;
    };
    EXPECT_FALSE(alone(0, VK_ALT));
    EXPECT_TRUE(alone(KC_KEYUP, VK_ALT));
    alone(0, VK_ALT);
    alone(0, VK_F7);
    EXPECT_TRUE(alone(KC_KEYUP, VK_F7));
    EXPECT_FALSE(alone(KC_KEYUP, VK_ALT));
    alone(0, VK_F7);
    EXPECT_FALSE(alone(KC_KEYUP | KC_LONEKEY, VK_ALT));
}

// The window list: the task list's frames top first, the active one selected; the keys move the
// selection and choose; Esc gives the activation back.
// On a seamless desktop the session's window manager moves and sizes frames and switches
// between windows: the press that a track answers hands the pointer to it, and Alt+Tab and
// Alt+Esc are keys like any other, while Ctrl+Esc still shows the window list.
TEST(WindowStack, ASeamlessDesktopLeavesTracksAndSwitchesToTheWindowManager)
{
    Desk d;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> host_tracks;
    d.router.SetSeamless([&](std::uint32_t hwnd, std::uint8_t edges) { host_tracks.emplace_back(hwnd, edges); });
    d.Add({A1, 0, false, true, true, 0, 0, 200, 200});
    d.Add({B1, 0, false, true, true, 300, 0, 200, 200});
    d.router.Queue(InjectPointer{0, 0, WM_BUTTON1DOWN, 50, 190}, 0);
    d.router.Drain();
    ASSERT_EQ(d.stack.active(), A1);
    d.out.posted.clear();
    d.router.TrackFrame(TrackFrame{A1, 2, 10, 10, 50, 190});
    d.router.TrackFrame(TrackFrame{A1, 2, 10, 10, 50, 190}); // an answer to the same press, again
    EXPECT_EQ(host_tracks, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{A1, 2}}));
    // The window manager has the pointer: the desktop follows it with no frame, and the next press
    // anywhere is a press of its own, not a button still held over A1.
    d.router.Queue(InjectPointer{0, 0, WM_MOUSEMOVE, 350, 50}, 0);
    d.router.Queue(InjectPointer{0, 0, WM_BUTTON1DOWN, 350, 50}, 0);
    d.router.Drain();
    for (const auto& [slot, m] : d.out.posted)
        EXPECT_FALSE(std::holds_alternative<PlaceTop>(m));
    EXPECT_EQ(d.stack.active(), B1);
    // A press already released when its track comes starts none.
    d.router.Queue(InjectPointer{0, 0, WM_BUTTON1UP, 350, 50}, 0);
    d.router.Drain();
    d.router.TrackFrame(TrackFrame{B1, 0, 10, 10, 50, 50});
    EXPECT_EQ(host_tracks.size(), 1u);

    d.out.posted.clear();
    EXPECT_EQ(d.Key(KC_ALT, VK_TAB), kOk);
    EXPECT_EQ(d.Key(KC_ALT, VK_ESC), kOk);
    EXPECT_EQ(d.stack.active(), B1);
    EXPECT_EQ(d.KeysHeard(), (std::vector<std::uint16_t>{VK_TAB, VK_TAB, VK_ESC, VK_ESC}));
    EXPECT_EQ(d.Key(KC_CTRL, VK_ESC), kOk);
    EXPECT_TRUE(d.list.shown());
    d.Key(0, VK_ESC);

    // A minimised frame's host window is iconified: a press at its place is on what lies below.
    d.Add({A2, 0, false, true, true, 0, 0, 40, 40});
    d.stack.SetShape(A2, HostShape::kMinimized);
    EXPECT_EQ(d.stack.TopAt(10, 10), A2) << "the one-window desktop shows its icon there";
    d.Press(10, 10);
    EXPECT_EQ(d.stack.active(), A1);
}

TEST(WindowStack, TheWindowListChoosesAWindowOfTheTaskList)
{
    Desk d;
    d.Add({A1});
    d.Add({B1});
    d.Add({B2, 0, true}); // a popup
    d.stack.Add(Top(A2, 0, "#1")); // not in the task list
    d.stack.Update(A2, 0, 0, 10, 10, true, false);
    d.stack.Activate(B1);
    ASSERT_EQ(d.Key(KC_CTRL, VK_ESC), kOk);
    auto tree = d.list.Tree(5);
    ASSERT_EQ(tree.status, kOk);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].text, "Window List");
    EXPECT_EQ(tree.nodes[1].text, d.stack.Find(B1)->title);
    EXPECT_EQ(tree.nodes[1].checked, 1);
    EXPECT_EQ(tree.nodes[2].checked, 0);
    EXPECT_EQ(d.stack.focus(), SwitchList::kHwnd);
    // Esc: the list goes, the window that was active is again.
    EXPECT_EQ(d.Key(0, VK_ESC), kOk);
    EXPECT_FALSE(d.list.shown());
    EXPECT_EQ(d.stack.active(), B1);
    // Down past the end stays on the last entry; Enter switches to it.
    ASSERT_EQ(d.Key(KC_CTRL, VK_ESC), kOk);
    d.Key(0, VK_DOWN);
    d.Key(0, VK_DOWN);
    d.out.posted.clear();
    d.Key(0, VK_NEWLINE);
    EXPECT_FALSE(d.list.shown());
    EXPECT_EQ(d.stack.active(), A1);
    EXPECT_EQ(d.stack.order().front(), A1);
    EXPECT_TRUE(d.KeysHeard().empty());
    ASSERT_FALSE(d.out.posted.empty());
    // The window that had the list's activation hears nothing of the list in between.
    for (const auto& [slot, m] : d.out.posted)
        if (auto* a = std::get_if<ActiveChange>(&m)) {
            EXPECT_EQ(a->top, slot == kDesktopSlot ? SwitchList::kHwnd : A1);
        }
}

// A list of more windows than the screen holds stays on the screen and scrolls: by the wheel, by
// Page Up and Page Down (which move the selection a page), and by its scroll bar's arrows, trough
// and thumb.
TEST(WindowStack, TheWindowListOfMoreWindowsThanFitScrollsAndStaysOnTheScreen)
{
    for (const auto& [screen_cx, screen_cy] : {std::pair{640, 480}, std::pair{64, 64}}) {
        Recorder out;
        WindowStack stack{out, screen_cx, screen_cy};
        SwitchList list{stack, screen_cx, screen_cy};
        constexpr std::uint32_t kWindows = 60;
        for (std::uint32_t i = 1; i <= kWindows; ++i) {
            stack.Add(Top(Hwnd(1, i), FS_TASKLIST, "#1"));
            stack.SetTitle(Hwnd(1, i), "Window " + std::to_string(i));
            stack.Update(Hwnd(1, i), 0, 0, 50, 50, true, false);
        }
        stack.Activate(Hwnd(1, kWindows));
        ASSERT_TRUE(list.Show());
        const std::string where = std::to_string(screen_cx) + "x" + std::to_string(screen_cy);
        // The entries shown, top first, and the selected one.
        const auto shown = [&] {
            std::vector<std::uint16_t> ids;
            for (const TreeNode& n : list.Tree(1).nodes)
                if (n.parent == SwitchList::kHwnd && n.visible)
                    ids.push_back(n.id);
            return ids;
        };
        const auto selected = [&] {
            for (const TreeNode& n : list.Tree(1).nodes)
                if (n.parent == SwitchList::kHwnd && n.checked == 1)
                    return static_cast<int>(n.id);
            return -1;
        };
        const TreeNode frame = list.Tree(1).nodes.at(0);
        EXPECT_GE(frame.x, 0) << where;
        EXPECT_GE(frame.y, 0) << where;
        EXPECT_LE(frame.x + frame.cx, screen_cx) << where;
        EXPECT_LE(frame.y + frame.cy, screen_cy) << where;
        const std::size_t rows = shown().size();
        ASSERT_GE(rows, 1u) << where;
        ASSERT_LT(rows, kWindows) << where;
        EXPECT_EQ(shown().front(), 0) << where; // the active window, top of the task list

        list.Wheel(1);
        EXPECT_EQ(shown().front(), 3) << where;
        list.Wheel(100);
        EXPECT_EQ(shown().back(), kWindows - 1) << where;
        list.Wheel(-100);
        EXPECT_EQ(shown().front(), 0) << where;
        EXPECT_EQ(selected(), 0) << where; // scrolling leaves the selection where it is

        list.Key(KC_VIRTUALKEY, VK_PAGEDOWN);
        EXPECT_EQ(selected(), static_cast<int>(rows)) << where;
        EXPECT_EQ(shown().back(), rows) << where;
        list.Key(KC_VIRTUALKEY, VK_PAGEUP);
        EXPECT_EQ(selected(), 0) << where;

        // The scroll bar is right of the entries, as high as they are.
        const TreeNode top = list.Tree(1).nodes.at(1);
        const std::int32_t bar_x = top.x + top.cx + 2, bar_top = top.y + top.cy;
        const std::int32_t bar_bottom = bar_top - static_cast<std::int32_t>(rows) * top.cy;
        const auto click = [&](std::int32_t y) {
            list.Pointer(WM_BUTTON1DOWN, bar_x, y);
            list.Pointer(WM_BUTTON1UP, bar_x, y);
        };
        click(bar_bottom + 1); // the arrow down
        EXPECT_EQ(shown().front(), 1) << where;
        click(bar_top - 1); // the arrow up
        EXPECT_EQ(shown().front(), 0) << where;
        if (rows > 3) { // a trough to click and a thumb to drag
            click(bar_bottom + top.cy + 1);
            EXPECT_EQ(shown().front(), rows) << where;
            list.Wheel(-100);
            list.Pointer(WM_BUTTON1DOWN, bar_x, bar_top - 16); // the thumb's top, below the arrow's 15 pixels
            list.Pointer(WM_MOUSEMOVE, bar_x, bar_bottom - 100);       // dragged to the end and past it
            list.Pointer(WM_BUTTON1UP, bar_x, bar_bottom - 100);
            EXPECT_EQ(shown().back(), kWindows - 1) << where;
        }
        EXPECT_TRUE(list.shown()) << where; // no click on the bar chose an entry
        EXPECT_EQ(stack.active(), SwitchList::kHwnd) << where;
    }
}

// While the list is up it follows the stack, and a system-modal window closes it.
// A new screen size moves a shown window list to the middle of the new screen, inside it.
TEST(WindowStack, TheWindowListStaysInTheMiddleOfANewScreen)
{
    Desk d;
    d.Add({A1});
    d.stack.Activate(A1);
    d.Key(KC_CTRL, VK_ESC);
    ASSERT_TRUE(d.list.shown());
    for (const auto& [cx, cy] : {std::pair{320, 240}, std::pair{1600, 1200}}) {
        SCOPED_TRACE(cx);
        d.stack.SetScreen(cx, cy);
        d.list.SetScreen(cx, cy);
        const TopWindow& list = *d.stack.Find(SwitchList::kHwnd);
        EXPECT_EQ(list.x, (cx - list.cx) / 2);
        EXPECT_EQ(list.y, (cy - list.cy) / 2);
        EXPECT_GE(list.x, 0);
        EXPECT_GE(list.y, 0);
    }
}

TEST(WindowStack, TheWindowListFollowsTheStack)
{
    Desk d;
    d.Add({A1});
    d.stack.Activate(A1);
    d.Key(KC_CTRL, VK_ESC);
    d.Add({B1});
    d.stack.SetTitle(A1, "renamed");
    d.list.Refresh();
    auto tree = d.list.Tree(1);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[2].text, "renamed");
    EXPECT_EQ(tree.nodes[2].checked, 1); // the selection stays on its window
    d.stack.Destroy(A1);
    d.list.Refresh();
    EXPECT_EQ(d.list.Tree(2).nodes.size(), 2u);
    d.stack.SetSystemModal(B1, true);
    d.list.Refresh();
    EXPECT_FALSE(d.list.shown());
    EXPECT_EQ(d.list.Tree(3).status, kNotFound);
}

} // namespace
} // namespace pm::desktop
