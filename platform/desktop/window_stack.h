// The stack of top-level windows: their order, owners kept above what they own, popups, system-modal
// windows, activation and the focus. Pure data and rules: it knows no socket and no descriptor,
// posts what programs must hear to an outbox and keeps the damage (what must be shown again);
// every change keeps its rules, so that no caller has to remember a step.
#pragma once

#include "compositor.h"
#include "messages.h"
#include "outbox.h"
#include "pixel_map.h"
#include "presenter.h"
#include "region.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pm::desktop {

// The desktop's own top-level windows (the window list) have the slot of no client.
inline constexpr std::uint32_t kDesktopSlot = 0;

struct TopWindow {
    std::uint32_t hwnd = 0, slot = 0, style = 0;
    std::string class_name, title;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool visible = false;
    bool enabled = true;
    bool popup = false;     // a pull-down menu or a list: never takes activation
    std::uint32_t owner = 0; // a top-level window of the same client, kept below this one
    std::uint32_t focus_within = 0; // the window of this one that last had the focus
    HostShape shape = HostShape::kNormal; // a frame's, as its program last said (TopShape)
    // What the session's window manager last said of its host window (a seamless desktop): its
    // shape; the place it last gave it maximised, which the frame takes whenever it says it is
    // maximised while the window manager has it so; and a place it gave while the frame was
    // minimised (its place its icon's), which the frame takes once it is restored.
    HostShape host_shape = HostShape::kNormal;
    struct Place {
        std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    };
    std::optional<Place> host_maximized, host_restored;
    PixelMap pixels;
    // What its program painted (or a new buffer brought) since it was last shown, in the buffer's
    // coordinates: the window's own damage, apart from where it is on the screen.
    Region painted;
};

class WindowStack {
public:
    // A screen of width x height, for the places the shell gives to new frames.
    // The whole screen is damaged until it is first taken.
    WindowStack(Outbox& outbox, int width, int height)
        : outbox_(outbox), width_(width), height_(height), exposed_(Rect{0, 0, width, height})
    {
    }

    // ---- Looking ----
    const TopWindow* Find(std::uint32_t hwnd) const;
    // The top-level window hwnd when the client at slot made it; null otherwise.
    const TopWindow* FindOwn(std::uint32_t slot, std::uint32_t hwnd) const;
    const std::vector<std::uint32_t>& order() const { return zorder_; } // top first
    // The top-level windows of the client at slot, and the bytes of their titles kept.
    std::size_t WindowsOf(std::uint32_t slot) const;
    std::size_t TitleBytesOf(std::uint32_t slot) const;
    std::uint32_t active() const { return active_; }
    std::uint32_t focus() const { return focus_; }
    // The topmost visible window at a screen point; 0 when none. On a seamless desktop a minimised
    // frame is at no point: its host window is iconified, its place shown by nothing.
    std::uint32_t TopAt(std::int32_t x, std::int32_t y, bool seamless = false) const;
    std::vector<Layer> LayersBottomFirst() const;
    // The windows top first, each with the pid of its program.
    protocol::WindowList List(std::uint32_t req, const std::function<std::uint32_t(std::uint32_t slot)>& pid_of) const;

    // ---- The rules ----
    // Owners: the owner chain of each window ends, and owned windows stay above their owners.
    bool IsOwnedBy(std::uint32_t hwnd, std::uint32_t owner) const;
    bool ValidOwner(std::uint32_t hwnd, std::uint32_t owner) const;
    std::uint32_t TopmostEnabledOwned(std::uint32_t owner, bool popups) const;
    std::uint32_t ActivationTarget(std::uint32_t hwnd) const;
    // The system-modal window that holds the input (0: none), whether top may take input meanwhile
    // (it is that window or owned by it), and the top-level window that holds hwnd (0: unknown).
    std::uint32_t SystemModal() const;
    bool TakesInput(std::uint32_t top) const;
    std::uint32_t TopHolding(std::uint32_t hwnd) const;

    // ---- What a program does to its own windows (the caller has checked that they are its own) ----
    // On top of the others, below a system-modal window; a frame that asks for the shell's place
    // gets the next place of the cascade.
    void Add(TopWindow window);
    void Update(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, bool visible,
                bool raise);
    // A title past what the program may keep (kMaxTitleBytesPerProgram) is kept cut to what is left.
    void SetTitle(std::uint32_t hwnd, std::string title);
    void SetPixels(std::uint32_t hwnd, PixelMap pixels);
    void SetState(std::uint32_t hwnd, bool enabled, std::uint32_t owner);
    void SetSystemModal(std::uint32_t hwnd, bool on);
    // The window is gone; when it was active, its owner or the topmost window that can takes over.
    void Destroy(std::uint32_t hwnd);
    // The program moved its focus to hwnd in top itself (0: away from its windows) and has told its
    // own windows; the stack tells the others.
    void ProgramFocused(std::uint32_t slot, std::uint32_t hwnd, std::uint32_t top);
    // A child of top that may have had the focus is gone.
    void ChildGone(std::uint32_t top, std::uint32_t hwnd);
    void ProgramActivates(std::uint32_t top);
    // Everything of the client at slot is gone, at a cost linear in the windows there are.
    void ForgetClient(std::uint32_t slot);

    // ---- Activation and places ----
    // Activation moves to top, raised, and the focus to the window in it that last had it.
    void Activate(std::uint32_t top);
    // A tool asks to activate hwnd: kOk, kNotFound or kRefused (hidden, a popup, or blocked).
    std::uint8_t ActivateForTool(std::uint32_t hwnd);
    // The user switches from the keyboard (Alt+Esc with to_bottom, Alt+Tab without): the next window
    // below the active one that can take the activation (visible, enabled, no popup, a program's)
    // becomes active, and its program hears SwitchedTo, which restores a minimised frame. Alt+Esc
    // first puts the active window, with its owner and what they own, at the bottom. The window
    // made active, or 0 when a system-modal window holds the input or no other window can take it.
    std::uint32_t SwitchToNext(bool to_bottom);
    // The windows that Alt+Tab goes through while Alt is held, in its order: SwitchToNext's window
    // first, one window for each family (a window, its owner and what they own), none of the
    // active one's; empty while a system-modal window holds the input.
    std::vector<std::uint32_t> SwitchOrder() const;
    // The user chose hwnd from the window list: as a tool's activation, and its program hears
    // SwitchedTo.
    std::uint8_t SwitchTo(std::uint32_t hwnd);
    // The programs' frames listed in the task list (FS_TASKLIST) that are shown, top first.
    std::vector<std::uint32_t> TaskList() const;
    // Brings the window to the top with the windows it owns above it.
    void Raise(std::uint32_t top);
    // While Alt+Tab goes through the windows: the order as it was before (windows made meanwhile
    // on top of it), with the window reached raised, not activated; 0 raises none.
    void ShowReached(std::uint32_t top, const std::vector<std::uint32_t>& order_before);
    // Gives the window a place of the desktop's own, for a reason of protocol::PlaceTop, and tells
    // its program.
    void Place(std::uint32_t hwnd, std::uint8_t reason, std::int32_t x, std::int32_t y, std::int32_t cx,
               std::int32_t cy);

    // ---- What the session's window manager did to a host window (a seamless desktop) ----
    // Each names a top-level window that may be gone meanwhile; such a report changes nothing.
    // The window manager gave it the focus: it is activated by the stack's rules, so that a
    // disabled owner activates what it owns and a system-modal window keeps the activation.
    void HostActivated(std::uint32_t hwnd);
    // It moved or sized it: the program hears the place (PlaceTop::kHost) and applies it; a
    // minimised frame, whose place is its icon's, hears it once it is restored.
    void HostPlaced(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy);
    // It minimised, maximised or restored it: a frame not yet in that shape hears the system
    // command that makes it so, as from its own buttons.
    void HostShaped(std::uint32_t hwnd, HostShape shape);
    // Its user closed it: the program hears the system menu's Close.
    void HostClosed(std::uint32_t hwnd);
    // Its stacking of the managed windows (shown, no popup, a program's), top first: they take
    // that order among themselves, while popups stay above them, owned windows above their owners
    // and a system-modal window above every other.
    void HostOrder(const std::vector<std::uint32_t>& top_first);
    // The frame's program says the shape it took (TopShape).
    void SetShape(std::uint32_t hwnd, HostShape shape);
    // A window that a seamless desktop gives a managed host window.
    bool Managed(const TopWindow& w) const { return w.visible && !w.popup && w.slot != kDesktopSlot; }

    // The screen took a new size, as a display takes a new resolution: the shell's places follow,
    // the whole screen is damaged, and every program hears the new size (and tells its top-level
    // windows, so that frames follow).
    void SetScreen(int width, int height);

    // ---- Damage: the parts of the screen to compose and show again ----
    // The program finished painting r of its window's buffer.
    void Commit(std::uint32_t hwnd, const Rect& r);
    bool damaged() const { return damaged_; }
    // The screen's damage since the last call, then none: each shown window's painted parts at its
    // place, the places that windows came to and left (moved, sized, shown, hidden, made, gone,
    // given a new buffer), and where two windows that overlap changed their order.
    Region TakeDamage();
    // A seamless desktop's damage: each shown window's painted parts, in its own buffer's
    // coordinates, handed to show; then no damage is left, the screen's own included, but what
    // hidden windows painted, which is shown with them.
    void TakeWindowDamage(const std::function<void(const TopWindow& w, const Region& painted)>& show);
    // Counts every change that a host window may show (a window made, gone, placed, shown, titled,
    // given a new state, shape or buffer, the order, the activation), so that a seamless desktop
    // follows the stack only when it changed.
    std::uint64_t changes() const { return changes_; }

private:
    TopWindow* Mutable(std::uint32_t hwnd);
    void KeepOwnedAbove();
    void KeepSystemModalOnTop();
    // A top-level window is gone: nothing refers to it any more, its owned windows have no owner.
    void ForgetWindow(std::uint32_t hwnd);
    void PlaceByShell(TopWindow& w);
    void SwitchActive(std::uint32_t top);
    void ActivateNext(std::uint32_t preferred);
    void MoveFocus(std::uint32_t hwnd, std::uint32_t notify_except_slot);
    bool CanSwitchTo(std::uint32_t hwnd) const;
    std::uint32_t FamilyOf(std::uint32_t hwnd) const;
    // Where the window lies on the screen's image (top row first).
    Rect ScreenPlace(const TopWindow& w) const;
    // The screen under a shown window changes.
    void Expose(const TopWindow& w);
    // The order becomes order (the same windows, top first).
    void Reorder(std::vector<std::uint32_t> order);

    Outbox& outbox_;
    int width_, height_;
    std::map<std::uint32_t, TopWindow> windows_;
    struct Use {
        std::size_t windows = 0, title_bytes = 0;
    };
    std::map<std::uint32_t, Use> use_; // by slot
    void KeepTitle(TopWindow& w, std::string title);
    std::vector<std::uint32_t> zorder_; // top first
    std::uint32_t active_ = 0, focus_ = 0;
    std::vector<std::uint32_t> sys_modal_; // system-modal windows, the latest last
    int shell_places_ = 0; // frames placed by the cascade so far
    Region exposed_; // damage of the screen apart from the windows' own, in the screen's image
    bool damaged_ = true;
    std::uint64_t changes_ = 1;
};

} // namespace pm::desktop
