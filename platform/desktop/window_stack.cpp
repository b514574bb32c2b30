#include "window_stack.h"

#include <pm/win.h>

#include <algorithm>
#include <utility>

namespace pm::desktop {

using namespace protocol;

// ---- Looking ----

const TopWindow* WindowStack::Find(std::uint32_t hwnd) const
{
    auto it = windows_.find(hwnd);
    return it != windows_.end() ? &it->second : nullptr;
}

const TopWindow* WindowStack::FindOwn(std::uint32_t slot, std::uint32_t hwnd) const
{
    const TopWindow* w = Find(hwnd);
    return w && w->slot == slot ? w : nullptr;
}

TopWindow* WindowStack::Mutable(std::uint32_t hwnd) { return &windows_.at(hwnd); }

std::uint32_t WindowStack::TopAt(std::int32_t x, std::int32_t y, bool seamless) const
{
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (seamless && w.shape == HostShape::kMinimized)
            continue;
        if (w.visible && x >= w.x && x < w.x + w.cx && y >= w.y && y < w.y + w.cy)
            return hwnd;
    }
    return 0;
}

std::vector<Layer> WindowStack::LayersBottomFirst() const
{
    std::vector<Layer> layers;
    for (auto it = zorder_.rbegin(); it != zorder_.rend(); ++it) {
        const TopWindow& w = windows_.at(*it);
        if (w.visible)
            layers.push_back(Layer{w.x, w.y, w.cx, w.cy, &w.pixels});
    }
    return layers;
}

WindowList WindowStack::List(std::uint32_t req, const std::function<std::uint32_t(std::uint32_t slot)>& pid_of) const
{
    WindowList list{req, kOk, {}};
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        list.windows.push_back(WindowInfo{w.hwnd, pid_of(w.slot), w.style, w.class_name, w.visible, hwnd == active_,
                                          w.x, w.y, w.cx, w.cy, w.title});
    }
    return list;
}

// ---- The rules ----

bool WindowStack::IsOwnedBy(std::uint32_t hwnd, std::uint32_t owner) const
{
    for (std::uint32_t o = windows_.at(hwnd).owner; o; o = windows_.at(o).owner)
        if (o == owner)
            return true;
    return false;
}

bool WindowStack::ValidOwner(std::uint32_t hwnd, std::uint32_t owner) const
{
    return owner != hwnd && (owner == 0 || !IsOwnedBy(owner, hwnd));
}

// The topmost visible, enabled window that owner owns, directly or through others; 0 when none.
std::uint32_t WindowStack::TopmostEnabledOwned(std::uint32_t owner, bool popups) const
{
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (hwnd != owner && w.visible && w.enabled && (popups || !w.popup) && IsOwnedBy(hwnd, owner))
            return hwnd;
    }
    return 0;
}

// What a request to activate hwnd activates: the window itself, or for a disabled one (an owner
// under a modal window) its enabled owned window; 0 for a hidden window or a popup.
std::uint32_t WindowStack::ActivationTarget(std::uint32_t hwnd) const
{
    const TopWindow& w = windows_.at(hwnd);
    if (!w.visible || w.popup || !TakesInput(hwnd))
        return 0;
    return w.enabled ? hwnd : TopmostEnabledOwned(hwnd, false);
}

std::uint32_t WindowStack::SystemModal() const
{
    for (auto it = sys_modal_.rbegin(); it != sys_modal_.rend(); ++it)
        if (windows_.at(*it).visible)
            return *it;
    return 0;
}

bool WindowStack::TakesInput(std::uint32_t top) const
{
    const std::uint32_t modal = SystemModal();
    return !modal || top == modal || (top && windows_.count(top) && IsOwnedBy(top, modal));
}

std::uint32_t WindowStack::TopHolding(std::uint32_t hwnd) const
{
    if (windows_.count(hwnd))
        return hwnd;
    for (const auto& [top, w] : windows_)
        if (w.focus_within == hwnd)
            return top;
    return 0;
}

// After an owner changed: every owned window that lies below its owner moves just above it.
void WindowStack::KeepOwnedAbove()
{
    std::vector<std::uint32_t> order = zorder_;
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t i = 0; i < order.size() && !moved; ++i) {
            const std::uint32_t owner = windows_.at(order[i]).owner;
            if (!owner)
                continue;
            const auto at = std::find(order.begin(), order.end(), owner);
            if (static_cast<std::size_t>(at - order.begin()) < i) {
                const std::uint32_t hwnd = order[i];
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
                order.insert(std::find(order.begin(), order.end(), owner), hwnd);
                moved = true;
            }
        }
    }
    Reorder(std::move(order));
    KeepSystemModalOnTop();
}

// The system-modal window and what it owns stay above every other window, in their own order.
void WindowStack::KeepSystemModalOnTop()
{
    if (!SystemModal())
        return;
    std::vector<std::uint32_t> group, rest;
    for (std::uint32_t hwnd : zorder_)
        (TakesInput(hwnd) ? group : rest).push_back(hwnd);
    group.insert(group.end(), rest.begin(), rest.end());
    Reorder(std::move(group));
}

// ---- What a program does to its own windows ----

std::size_t WindowStack::WindowsOf(std::uint32_t slot) const
{
    auto it = use_.find(slot);
    return it == use_.end() ? 0 : it->second.windows;
}

std::size_t WindowStack::TitleBytesOf(std::uint32_t slot) const
{
    auto it = use_.find(slot);
    return it == use_.end() ? 0 : it->second.title_bytes;
}

// What a program's titles take is bounded: one that would pass it is kept cut.
void WindowStack::KeepTitle(TopWindow& w, std::string title)
{
    Use& use = use_[w.slot];
    use.title_bytes -= w.title.size();
    const std::size_t room = kMaxTitleBytesPerProgram - std::min(use.title_bytes, kMaxTitleBytesPerProgram);
    if (title.size() > room)
        title = title.substr(0, room); // a copy: a cut string would keep the whole title's memory
    use.title_bytes += title.size();
    w.title = std::move(title);
}

void WindowStack::Add(TopWindow window)
{
    const std::uint32_t hwnd = window.hwnd;
    std::string title = std::move(window.title);
    window.title.clear();
    TopWindow& w = windows_[hwnd] = std::move(window);
    ++changes_;
    ++use_[w.slot].windows;
    KeepTitle(w, std::move(title));
    zorder_.insert(zorder_.begin(), hwnd);
    Expose(w);
    KeepSystemModalOnTop();
    if (w.class_name == "#1" && (w.style & FS_SHELLPOSITION))
        PlaceByShell(w);
}

// Each new frame below and to the right of the last, five eighths of the screen in size; the
// cascade starts over at the top-left corner after ten.
void WindowStack::PlaceByShell(TopWindow& w)
{
    constexpr int kStep = 24, kMargin = 16, kSteps = 10;
    const int i = shell_places_++ % kSteps;
    const std::int32_t cx = width_ * 5 / 8, cy = height_ * 5 / 8;
    const std::int32_t x = kMargin + i * kStep, y = height_ - kMargin - i * kStep - cy;
    Place(w.hwnd, PlaceTop::kShell, x, y, cx, cy);
}

void WindowStack::SetScreen(int width, int height)
{
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    ++changes_;
    for (auto& [hwnd, w] : windows_)
        w.host_maximized.reset(); // the window manager gives maximised windows a new place
    exposed_ = Region(Rect{0, 0, width, height});
    damaged_ = true;
    outbox_.PostToEveryProgram(ScreenSize{width, height});
}

void WindowStack::Place(std::uint32_t hwnd, std::uint8_t reason, std::int32_t x, std::int32_t y, std::int32_t cx,
                        std::int32_t cy)
{
    TopWindow& w = *Mutable(hwnd);
    Expose(w);
    w.x = x;
    w.y = y;
    w.cx = cx;
    w.cy = cy;
    Expose(w);
    ++changes_;
    outbox_.Post(w.slot, PlaceTop{w.hwnd, reason, x, y, cx, cy});
}

void WindowStack::Update(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                         bool visible, bool raise)
{
    TopWindow* w = Mutable(hwnd);
    const bool changed = w->x != x || w->y != y || w->cx != cx || w->cy != cy || w->visible != visible;
    if (changed) {
        Expose(*w);
        ++changes_;
    }
    w->x = x;
    w->y = y;
    w->cx = cx;
    w->cy = cy;
    const bool hidden = w->visible && !visible;
    w->visible = visible;
    if (changed)
        Expose(*w);
    if (raise)
        Raise(hwnd);
    else
        KeepSystemModalOnTop(); // it may have been shown
    if (hidden && hwnd == active_) {
        outbox_.Post(SlotOf(active_), ActiveChange{active_, 0});
        active_ = 0;
        ActivateNext(w->owner);
    }
}

void WindowStack::SetTitle(std::uint32_t hwnd, std::string title)
{
    KeepTitle(*Mutable(hwnd), std::move(title));
    ++changes_;
}

void WindowStack::SetPixels(std::uint32_t hwnd, PixelMap pixels)
{
    TopWindow& w = *Mutable(hwnd);
    w.pixels = std::move(pixels);
    ++changes_;
    w.painted = Region(Rect{0, 0, static_cast<std::int32_t>(w.pixels.width()), static_cast<std::int32_t>(w.pixels.height())});
    // Of another size, the buffer may leave part of the place to what lies below.
    Expose(w);
}

void WindowStack::SetState(std::uint32_t hwnd, bool enabled, std::uint32_t owner)
{
    TopWindow* w = Mutable(hwnd);
    w->enabled = enabled;
    ++changes_;
    if (w->owner != owner) {
        // A window cannot own itself, even through others: such an owner counts as none.
        w->owner = ValidOwner(hwnd, owner) ? owner : 0;
        KeepOwnedAbove();
    }
}

void WindowStack::SetSystemModal(std::uint32_t hwnd, bool on)
{
    std::erase(sys_modal_, hwnd);
    if (on)
        sys_modal_.push_back(hwnd);
    ++changes_;
    KeepSystemModalOnTop();
}

void WindowStack::Destroy(std::uint32_t hwnd)
{
    const std::uint32_t owner = windows_.at(hwnd).owner;
    ForgetWindow(hwnd);
    if (active_ == hwnd) {
        active_ = 0;
        ActivateNext(owner);
    }
}

void WindowStack::ForgetWindow(std::uint32_t hwnd)
{
    ++changes_;
    if (auto it = windows_.find(hwnd); it != windows_.end()) {
        Expose(it->second);
        Use& use = use_[it->second.slot];
        --use.windows;
        use.title_bytes -= it->second.title.size();
        if (use.windows == 0)
            use_.erase(it->second.slot);
        windows_.erase(it);
    }
    std::erase(sys_modal_, hwnd);
    std::erase(zorder_, hwnd);
    for (auto& [other, w] : windows_)
        if (w.owner == hwnd)
            w.owner = 0;
    if (focus_ == hwnd)
        focus_ = 0;
}

// All at once rather than window by window: each window's removal walks the order and the owners,
// and a program with many windows would cost the square of their number.
void WindowStack::ForgetClient(std::uint32_t slot)
{
    const auto mine = [slot](std::uint32_t hwnd) { return SlotOf(hwnd) == slot; };
    ++changes_;
    // Where they were shown is exposed: each place, or for many windows one rectangle around them
    // all, so that the damage costs no more than the windows do.
    constexpr std::size_t kPlacesExposedOneByOne = 64;
    if (WindowsOf(slot) <= kPlacesExposedOneByOne) {
        for (const auto& [hwnd, w] : windows_)
            if (w.slot == slot)
                Expose(w);
    } else {
        std::int32_t left = width_, top = height_, right = 0, bottom = 0;
        for (const auto& [hwnd, w] : windows_)
            if (w.slot == slot && w.visible) {
                const Rect r = Intersect(ScreenPlace(w), Rect{0, 0, width_, height_});
                if (r.empty())
                    continue;
                left = std::min(left, r.x);
                top = std::min(top, r.y);
                right = std::max(right, r.x + r.cx);
                bottom = std::max(bottom, r.y + r.cy);
            }
        if (left < right && top < bottom) {
            exposed_.Add(Rect{left, top, right - left, bottom - top});
            damaged_ = true;
        }
    }
    std::erase_if(windows_, [&](const auto& entry) { return entry.second.slot == slot; });
    use_.erase(slot);
    std::erase_if(zorder_, mine);
    std::erase_if(sys_modal_, mine);
    for (auto& [other, w] : windows_)
        if (w.owner && mine(w.owner))
            w.owner = 0;
    if (focus_ && SlotOf(focus_) == slot)
        focus_ = 0;
    if (active_ && SlotOf(active_) == slot) {
        active_ = 0;
        ActivateNext(0);
    }
}

void WindowStack::ProgramFocused(std::uint32_t slot, std::uint32_t hwnd, std::uint32_t top)
{
    if (hwnd == 0) {
        if (focus_ && SlotOf(focus_) == slot)
            focus_ = 0;
        return;
    }
    TopWindow* w = Mutable(top);
    w->focus_within = hwnd;
    if (!w->visible)
        return; // remembered for when the window is activated
    if (!TakesInput(top)) {
        // A system-modal window holds the focus: the program hears that its window did not get it.
        outbox_.Post(slot, FocusChange{hwnd, focus_, 0});
        return;
    }
    // The focus may go into a popup, but the frame that opened it stays active.
    if (!w->popup && active_ != top)
        SwitchActive(top);
    MoveFocus(hwnd, slot);
}

// A child that had the focus is gone: neither the focus nor a later activation may name it.
void WindowStack::ChildGone(std::uint32_t top, std::uint32_t hwnd)
{
    TopWindow* w = Mutable(top);
    if (w->focus_within == hwnd)
        w->focus_within = 0;
    if (focus_ == hwnd)
        MoveFocus(top, 0);
}

void WindowStack::ProgramActivates(std::uint32_t top)
{
    const TopWindow& w = windows_.at(top);
    if (w.visible && !w.popup && TakesInput(top))
        Activate(top);
}

// ---- Activation ----

void WindowStack::ShowReached(std::uint32_t top, const std::vector<std::uint32_t>& order_before)
{
    std::vector<std::uint32_t> order;
    for (std::uint32_t hwnd : zorder_)
        if (std::find(order_before.begin(), order_before.end(), hwnd) == order_before.end())
            order.push_back(hwnd);
    for (std::uint32_t hwnd : order_before)
        if (windows_.count(hwnd))
            order.push_back(hwnd);
    if (order != zorder_) {
        zorder_ = std::move(order);
        KeepOwnedAbove();
        damaged_ = true;
        ++changes_;
    }
    if (top && windows_.count(top))
        Raise(top);
    else
        KeepSystemModalOnTop();
}

void WindowStack::Raise(std::uint32_t top)
{
    std::vector<std::uint32_t> group, rest;
    for (std::uint32_t hwnd : zorder_)
        (hwnd == top || IsOwnedBy(hwnd, top) ? group : rest).push_back(hwnd);
    group.insert(group.end(), rest.begin(), rest.end());
    Reorder(std::move(group));
    KeepSystemModalOnTop();
}

// Activation moves to top, raised, and both windows that gain and lose it are told.
void WindowStack::SwitchActive(std::uint32_t top)
{
    Raise(top);
    const std::uint32_t old = active_;
    if (old == top)
        return;
    active_ = top;
    ++changes_;
    if (old && windows_.count(old))
        outbox_.Post(SlotOf(old), ActiveChange{old, 0});
    outbox_.Post(SlotOf(top), ActiveChange{top, 1});
}

void WindowStack::Activate(std::uint32_t top)
{
    SwitchActive(top);
    const TopWindow& w = windows_.at(top);
    MoveFocus(w.focus_within ? w.focus_within : top, 0);
}

std::uint8_t WindowStack::ActivateForTool(std::uint32_t hwnd)
{
    if (!windows_.count(hwnd))
        return kNotFound;
    const std::uint32_t target = ActivationTarget(hwnd);
    if (!target)
        return kRefused;
    Activate(target);
    return kOk;
}

// ---- What the session's window manager did (a seamless desktop) ----

void WindowStack::HostActivated(std::uint32_t hwnd)
{
    if (!windows_.count(hwnd))
        return;
    // A focus that the rules refuse (a system-modal window up) brings forward what holds the input.
    std::uint32_t target = ActivationTarget(hwnd);
    if (!target && !TakesInput(hwnd))
        target = SystemModal();
    if (target && target != active_)
        Activate(target);
    // The window manager's focus is on another window than the active one: the host windows
    // follow the stack again, so that the active one is asked for.
    if (active_ != hwnd)
        ++changes_;
}

void WindowStack::HostPlaced(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy)
{
    TopWindow* w = windows_.count(hwnd) ? Mutable(hwnd) : nullptr;
    if (!w || !Managed(*w))
        return;
    const auto clamp = [](std::int32_t v, std::int32_t low) { return std::clamp<std::int32_t>(v, low, 32767); };
    x = clamp(x, -32768);
    y = clamp(y, -32768);
    cx = clamp(cx, 0);
    cy = clamp(cy, 0);
    // Kept for when the frame says its shape: a maximised frame takes it after its own
    // full-screen place, and a minimised one once it is restored.
    if (w->host_shape == HostShape::kMaximized)
        w->host_maximized = TopWindow::Place{x, y, cx, cy};
    if (w->shape == HostShape::kMinimized) {
        w->host_restored = TopWindow::Place{x, y, cx, cy};
        return;
    }
    if (w->x != x || w->y != y || w->cx != cx || w->cy != cy)
        Place(hwnd, PlaceTop::kHost, x, y, cx, cy);
}

void WindowStack::HostShaped(std::uint32_t hwnd, HostShape shape)
{
    TopWindow* w = windows_.count(hwnd) ? Mutable(hwnd) : nullptr;
    if (!w || w->slot == kDesktopSlot)
        return;
    if (w->host_shape != shape)
        w->host_restored.reset(); // a place said in another shape is not this shape's
    w->host_shape = shape;
    if (w->shape == shape || w->class_name != "#1")
        return;
    const std::uint16_t command = shape == HostShape::kMinimized   ? SC_MINIMIZE
                                  : shape == HostShape::kMaximized ? SC_MAXIMIZE
                                                                   : SC_RESTORE;
    outbox_.Post(w->slot, SystemCommand{hwnd, command, CMDSRC_OTHER});
}

void WindowStack::HostClosed(std::uint32_t hwnd)
{
    const TopWindow* w = Find(hwnd);
    if (w && w->slot != kDesktopSlot)
        outbox_.Post(w->slot, SystemCommand{hwnd, SC_CLOSE, CMDSRC_MENU});
}

void WindowStack::HostOrder(const std::vector<std::uint32_t>& top_first)
{
    // The places in the order that managed windows hold are filled again: first with those the
    // window manager named, in its order, then with the others as they were.
    std::vector<std::uint32_t> managed;
    for (std::uint32_t hwnd : top_first) {
        const TopWindow* w = Find(hwnd);
        if (w && Managed(*w) && std::find(managed.begin(), managed.end(), hwnd) == managed.end())
            managed.push_back(hwnd);
    }
    for (std::uint32_t hwnd : zorder_)
        if (Managed(windows_.at(hwnd)) && std::find(managed.begin(), managed.end(), hwnd) == managed.end())
            managed.push_back(hwnd);
    std::vector<std::uint32_t> popups, order;
    std::size_t next = 0;
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (Managed(w))
            order.push_back(managed[next++]);
        else if (w.visible && w.popup)
            popups.push_back(hwnd);
        else
            order.push_back(hwnd);
    }
    // Popups are shown above every managed window, whatever the window manager stacks.
    popups.insert(popups.end(), order.begin(), order.end());
    Reorder(std::move(popups));
    KeepOwnedAbove();
}

void WindowStack::SetShape(std::uint32_t hwnd, HostShape shape)
{
    TopWindow& w = *Mutable(hwnd);
    if (w.shape == shape)
        return;
    w.shape = shape;
    ++changes_;
    // A frame that the window manager has maximised or restored takes the place it gave, which
    // may have come before the frame's own or, restored from its icon, long ago.
    std::optional<TopWindow::Place> given;
    if (shape == HostShape::kMaximized && w.host_shape == shape)
        given = w.host_maximized;
    else if (shape == HostShape::kNormal && w.host_shape == shape)
        given = std::exchange(w.host_restored, std::nullopt);
    if (given && Managed(w) && (w.x != given->x || w.y != given->y || w.cx != given->cx || w.cy != given->cy))
        Place(hwnd, PlaceTop::kHost, given->x, given->y, given->cx, given->cy);
}

// ---- Switching ----

bool WindowStack::CanSwitchTo(std::uint32_t hwnd) const
{
    const TopWindow& w = windows_.at(hwnd);
    return w.slot != kDesktopSlot && w.visible && w.enabled && !w.popup && TakesInput(hwnd);
}

// The first owner of the window's chain: the family (it and every window it owns) moves together.
std::uint32_t WindowStack::FamilyOf(std::uint32_t hwnd) const
{
    while (hwnd && windows_.at(hwnd).owner)
        hwnd = windows_.at(hwnd).owner;
    return hwnd;
}

std::vector<std::uint32_t> WindowStack::SwitchOrder() const
{
    std::vector<std::uint32_t> order;
    if (SystemModal())
        return order;
    // Below the active window first, then from the top; one window of each family, whose first
    // in the order is reached in its own place, and none of the active window's.
    std::vector<std::uint32_t> families{FamilyOf(active_)};
    const auto at = std::find(zorder_.begin(), zorder_.end(), active_);
    const std::size_t start = at == zorder_.end() ? 0 : static_cast<std::size_t>(at - zorder_.begin());
    for (std::size_t i = 0; i < zorder_.size(); ++i) {
        const std::uint32_t hwnd = zorder_[(start + i) % zorder_.size()];
        const std::uint32_t family = FamilyOf(hwnd);
        if (!CanSwitchTo(hwnd) || std::find(families.begin(), families.end(), family) != families.end())
            continue;
        families.push_back(family);
        order.push_back(hwnd);
    }
    return order;
}

std::uint32_t WindowStack::SwitchToNext(bool to_bottom)
{
    if (SystemModal())
        return 0;
    if (const std::uint32_t root = FamilyOf(active_); to_bottom && root) {
        std::vector<std::uint32_t> rest, family;
        for (std::uint32_t hwnd : zorder_)
            (FamilyOf(hwnd) == root ? family : rest).push_back(hwnd);
        rest.insert(rest.end(), family.begin(), family.end());
        Reorder(std::move(rest));
    }
    const std::vector<std::uint32_t> order = SwitchOrder();
    if (order.empty())
        return 0;
    Activate(order.front());
    outbox_.Post(SlotOf(order.front()), SwitchedTo{order.front()});
    return order.front();
}

std::uint8_t WindowStack::SwitchTo(std::uint32_t hwnd)
{
    const std::uint8_t status = ActivateForTool(hwnd);
    if (status == kOk)
        outbox_.Post(SlotOf(hwnd), SwitchedTo{hwnd});
    return status;
}

std::vector<std::uint32_t> WindowStack::TaskList() const
{
    std::vector<std::uint32_t> listed;
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (w.slot != kDesktopSlot && w.visible && !w.popup && w.class_name == "#1" && (w.style & FS_TASKLIST))
            listed.push_back(hwnd);
    }
    return listed;
}

// The active window went: its owner takes its place when it can, else the topmost window that can.
void WindowStack::ActivateNext(std::uint32_t preferred)
{
    std::uint32_t next = preferred && windows_.count(preferred) ? ActivationTarget(preferred) : 0;
    for (auto it = zorder_.begin(); !next && it != zorder_.end(); ++it)
        next = ActivationTarget(*it);
    if (next)
        Activate(next);
    else
        MoveFocus(0, 0);
}

void WindowStack::MoveFocus(std::uint32_t hwnd, std::uint32_t notify_except_slot)
{
    const std::uint32_t old = focus_;
    if (old == hwnd)
        return;
    focus_ = hwnd;
    // The client that moved the focus itself tells its own windows; a client that went hears nothing.
    if (old && SlotOf(old) != notify_except_slot)
        outbox_.Post(SlotOf(old), FocusChange{old, hwnd, 0});
    if (hwnd && SlotOf(hwnd) != notify_except_slot)
        outbox_.Post(SlotOf(hwnd), FocusChange{hwnd, old, 1});
}

} // namespace pm::desktop

namespace pm::desktop {

// ---- Damage ----

Rect WindowStack::ScreenPlace(const TopWindow& w) const { return Rect{w.x, height_ - (w.y + w.cy), w.cx, w.cy}; }

void WindowStack::Expose(const TopWindow& w)
{
    if (!w.visible)
        return;
    exposed_.Add(Intersect(ScreenPlace(w), Rect{0, 0, width_, height_}));
    damaged_ = true;
}

// What changes is where two shown windows overlap and the one that was below is now above.
void WindowStack::Reorder(std::vector<std::uint32_t> order)
{
    if (order == zorder_)
        return;
    std::map<std::uint32_t, std::size_t> was;
    for (std::size_t i = 0; i < zorder_.size(); ++i)
        was[zorder_[i]] = i;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TopWindow& above = windows_.at(order[i]);
        if (!above.visible)
            continue;
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            const TopWindow& below = windows_.at(order[j]);
            if (below.visible && was.at(order[i]) > was.at(order[j]))
                exposed_.Add(Intersect(Intersect(ScreenPlace(above), ScreenPlace(below)), Rect{0, 0, width_, height_}));
        }
    }
    zorder_ = std::move(order);
    damaged_ = true;
    ++changes_;
}

void WindowStack::Commit(std::uint32_t hwnd, const Rect& r)
{
    TopWindow& w = *Mutable(hwnd);
    w.painted.Add(Intersect(r, Rect{0, 0, static_cast<std::int32_t>(w.pixels.width()),
                                    static_cast<std::int32_t>(w.pixels.height())}));
    damaged_ = damaged_ || w.visible;
}

void WindowStack::TakeWindowDamage(const std::function<void(const TopWindow& w, const Region& painted)>& show)
{
    exposed_ = Region();
    damaged_ = false;
    for (auto& [hwnd, w] : windows_) {
        // What a hidden window's program painted is kept for when it is shown: its host window
        // shows what it was last given.
        if (!w.visible || w.painted.empty())
            continue;
        const Region painted = std::move(w.painted);
        show(w, painted);
    }
}

Region WindowStack::TakeDamage()
{
    Region damage = std::move(exposed_);
    for (auto& [hwnd, w] : windows_) {
        Region painted = std::move(w.painted);
        if (!w.visible || painted.empty())
            continue;
        // Shown at its place, as far as the place reaches.
        const Rect place = ScreenPlace(w);
        painted.Translate(place.x, place.y);
        painted.Clip(Intersect(place, Rect{0, 0, width_, height_}));
        damage.Add(painted);
    }
    damaged_ = false;
    return damage;
}

} // namespace pm::desktop
