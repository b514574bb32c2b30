// The window list (Ctrl+Esc): a small frame of the desktop's own, titled "Window List", that lists
// by title every program's frame in the task list, the active one selected. Up, Down and Enter, or
// a click on an entry, switch to the chosen window and close the list; Esc closes it. It lives in
// the window stack like a program's window, so tools see it as any other, but it belongs to no
// program: it is drawn here, it takes its keys and clicks from input routing, and it is owned by
// no one and owns nothing.
#pragma once

#include "messages.h"
#include "window_stack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pm::desktop {

class SwitchList {
public:
    // The list's handle: the desktop's slot, which no program's window has.
    static constexpr std::uint32_t kHwnd = (kDesktopSlot << protocol::kSlotShift) | 1;
    static constexpr const char* kTitle = "Window List";

    SwitchList(WindowStack& stack, int screen_cx, int screen_cy)
        : stack_(stack), screen_cx_(screen_cx), screen_cy_(screen_cy)
    {
    }

    bool shown() const { return stack_.Find(kHwnd) != nullptr; }
    // Shows the list on top of every window, active; false when a system-modal window holds the
    // input.
    bool Show();
    void Hide();
    // The screen took a new size: a shown list is laid out again, in the middle of it.
    void SetScreen(int cx, int cy);
    // Follows the stack while the list is shown: windows made, renamed, shown, hidden, destroyed.
    // A system-modal window that comes up closes the list.
    void Refresh();

    // A key-down or key-up while the list has the focus: Up, Down, Home, End, Page Up and Page Down
    // move the selection, Enter chooses, Esc closes.
    void Key(std::uint16_t fs, std::uint16_t vk);
    // The wheel over the list: three entries a notch, down the list when positive.
    void Wheel(int notches);
    // A pointer event at x, y inside the list (the platform's coordinates, from its lower-left
    // corner): a press selects the entry under the pointer, a release on an entry chooses it; on
    // the scroll bar, a press scrolls and the thumb is dragged.
    void Pointer(std::uint16_t msg, std::int32_t x, std::int32_t y);
    // Whether a press at x, y on the screen is the second press of a double click whose first
    // click chose an entry: the desktop takes it, so that it reaches no window under the list.
    bool TakesSecondPress(std::uint16_t msg, std::int32_t x, std::int32_t y, std::uint32_t time_ms);

    // The tree that pmctl tree shows: the frame, then one entry per listed window (class "#7", a
    // list box's; WS_VISIBLE while it is in sight, checked 1 for the selected entry).
    protocol::Tree Tree(std::uint32_t req) const;

private:
    struct Entry {
        std::uint32_t hwnd;
        std::string title;
        bool operator==(const Entry&) const = default;
    };
    // The entry's place in the list, from its lower-left corner.
    struct Box {
        std::int32_t x, y, cx, cy;
    };

    // The scroll bar, from the list's lower-left corner: its left edge, the entries' top and
    // bottom, each arrow's height, the thumb's edges and the room it moves in.
    struct BarGeometry {
        std::int32_t x = 0, top = 0, bottom = 0, arrow = 0, thumb_top = 0, thumb_bottom = 0, room = 0;
    };
    enum class BarPart { kNone, kLineUp, kLineDown, kPageUp, kPageDown, kThumb };

    std::vector<Entry> Listed() const;
    void Layout();
    // The first entry shown moves so that the selected one is in sight.
    void ShowSelection();
    // Shows the entries from first on, as far as they go.
    void ScrollTo(std::int64_t first);
    bool Scrolls() const { return entries_.size() > rows_; }
    std::int32_t ListTop() const;
    BarGeometry MeasureBar() const;
    BarPart BarAt(std::int32_t x, std::int32_t y) const;
    void PointerOnBar(std::uint16_t msg, std::int32_t y);
    void Render();
    Box EntryBox(std::size_t i) const;
    std::size_t EntryAt(std::int32_t x, std::int32_t y) const; // entries_.size(): none
    void Choose(std::size_t i);

    WindowStack& stack_;
    int screen_cx_, screen_cy_;
    std::vector<Entry> entries_;
    std::size_t selected_ = 0, first_ = 0; // first_: the topmost entry shown
    std::size_t rows_ = 0;                 // entries that fit
    std::int32_t x_ = 0, y_ = 0, cx_ = 0, cy_ = 0;
    bool pressed_ = false;
    BarPart bar_pressed_ = BarPart::kNone;
    std::int32_t grab_ = 0; // where the pointer took the thumb, from its top
    // The click that chose an entry, for the second press of a double click.
    struct Chosen {
        std::uint32_t time_ms = 0;
        std::int32_t x = 0, y = 0;
        bool armed = false, swallow_release = false;
    } chosen_;
};

} // namespace pm::desktop
