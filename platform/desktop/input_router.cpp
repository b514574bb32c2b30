#include "input_router.h"

#include <pm/win.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace pm::desktop {
namespace {

using namespace protocol;

std::uint32_t NowMs()
{
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t PointerMp1(std::int32_t x, std::int32_t y)
{
    return static_cast<std::uint16_t>(x) | (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16);
}

bool IsButtonDown(std::uint16_t msg)
{
    return msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN;
}

bool IsButtonUp(std::uint16_t msg) { return msg == WM_BUTTON1UP || msg == WM_BUTTON2UP || msg == WM_BUTTON3UP; }

} // namespace

// ---- The system queue ----

void InputRouter::Queue(const InjectKey& key, std::uint32_t from_slot)
{
    // A key-up is alone when no other key went down since its press: the presenter knows it of the
    // keyboard (which has keys the platform lacks); a tool's keys are alone as it sent them.
    InjectKey queued = key;
    if (from_slot) {
        queued.fs &= static_cast<std::uint16_t>(~KC_LONEKEY);
        const std::pair<std::uint8_t, std::uint16_t> id{key.scan, key.vk};
        if (!(key.fs & KC_KEYUP))
            last_tool_down_ = id;
        else if (std::exchange(last_tool_down_, std::nullopt) == id)
            queued.fs |= KC_LONEKEY;
    }
    system_queue_.push_back(SystemEvent{queued, from_slot});
}

void InputRouter::Queue(const InjectPointer& pointer, std::uint32_t from_slot)
{
    system_queue_.push_back(SystemEvent{pointer, from_slot});
}

void InputRouter::Drain()
{
    while (!system_queue_.empty()) {
        SystemEvent e = std::move(system_queue_.front());
        system_queue_.pop_front();
        if (auto* key = std::get_if<InjectKey>(&e.event))
            RouteKey(*key, e.from_slot);
        else if (auto* pointer = std::get_if<InjectPointer>(&e.event))
            RoutePointer(*pointer, e.from_slot);
    }
}

void InputRouter::Wheel(std::int32_t x, std::int32_t y, int notches)
{
    if (list_.shown() && stack_.TopAt(x, y) == SwitchList::kHwnd)
        list_.Wheel(notches);
}

InputRouter::SwitchKey InputRouter::SwitchKeyOf(std::uint16_t fs, std::uint16_t vk)
{
    if (!(fs & KC_VIRTUALKEY))
        return SwitchKey::kNone;
    const bool alt = fs & KC_ALT, ctrl = fs & KC_CTRL;
    if (vk == VK_ESC && alt && !ctrl)
        return SwitchKey::kNextToBottom;
    if ((vk == VK_TAB || vk == VK_BACKTAB) && alt && !ctrl)
        return SwitchKey::kNext;
    if (vk == VK_ESC && ctrl && !alt)
        return SwitchKey::kWindowList;
    return SwitchKey::kNone;
}

bool InputRouter::TakeSwitchKey(const InjectKey& key, std::uint32_t from_slot)
{
    const bool up = key.fs & KC_KEYUP;
    if ((key.fs & KC_VIRTUALKEY) && key.vk == VK_ALT) {
        if (!up && !(key.fs & KC_PREVDOWN))
            alt_switched_ = false;
        alt_held_ = !up;
        if (up)
            EndCycle(true); // the window that the Tabs reached is activated as Alt goes up
        if (!up || !std::exchange(alt_switched_, false))
            return false;
        if (key.req)
            outbox_.Answer(from_slot, Done{key.req, kOk});
        return true;
    }
    const SwitchKey what = SwitchKeyOf(key.fs, key.vk);
    if (what == SwitchKey::kNone || (host_track_ && what != SwitchKey::kWindowList))
        return false;
    // A system-modal window keeps every switch from happening; its key-up is refused alike, since
    // a tool waits for the last half of a key.
    const bool blocked = stack_.SystemModal() != 0;
    if (!up && !blocked) {
        if (what == SwitchKey::kNext && alt_held_) {
            list_.Hide();
            StepCycle((key.fs & KC_SHIFT) || key.vk == VK_BACKTAB);
            alt_switched_ = true;
        } else if (what == SwitchKey::kWindowList) {
            EndCycle(false);
            if (!(key.fs & KC_PREVDOWN))
                list_.Show();
        } else {
            EndCycle(false);
            list_.Hide();
            stack_.SwitchToNext(what == SwitchKey::kNextToBottom);
            alt_switched_ = alt_held_;
        }
    }
    if (key.req)
        outbox_.Answer(from_slot, Done{key.req, blocked ? kRefused : kOk});
    return true;
}

void InputRouter::StepCycle(bool back)
{
    if (!cycle_) {
        std::vector<std::uint32_t> order = stack_.SwitchOrder();
        if (order.empty())
            return;
        order.insert(order.begin(), stack_.active());
        cycle_ = Cycle{std::move(order), 0, stack_.order()};
    }
    const std::size_t n = cycle_->order.size();
    cycle_->at = back ? (cycle_->at + n - 1) % n : (cycle_->at + 1) % n;
    stack_.ShowReached(cycle_->at ? cycle_->order[cycle_->at] : 0, cycle_->stack_before);
}

void InputRouter::EndCycle(bool choose)
{
    if (!cycle_)
        return;
    const std::uint32_t chosen = cycle_->order[cycle_->at];
    stack_.ShowReached(0, cycle_->stack_before);
    cycle_.reset();
    if (choose && chosen && chosen != stack_.active())
        stack_.SwitchTo(chosen);
}

void InputRouter::ForgetInCycle(const std::function<bool(std::uint32_t)>& gone)
{
    if (!cycle_)
        return;
    std::vector<std::uint32_t>& order = cycle_->order;
    std::size_t before = 0; // the windows gone before the one reached
    for (std::size_t i = 0; i < cycle_->at; ++i)
        before += gone(order[i]) ? 1 : 0;
    std::erase_if(order, gone);
    if (order.empty()) {
        EndCycle(false);
        return;
    }
    // The one reached, or the next after it when it is gone.
    cycle_->at = (cycle_->at - before) % order.size();
    stack_.ShowReached(cycle_->at ? order[cycle_->at] : 0, cycle_->stack_before);
}

void InputRouter::RouteKey(const InjectKey& key, std::uint32_t from_slot)
{
    if ((key.fs & KC_VIRTUALKEY) && list_closed_by_) {
        const bool closing_up = (key.fs & KC_KEYUP) && key.vk == list_closed_by_;
        list_closed_by_ = 0;
        if (closing_up) {
            if (key.req)
                outbox_.Answer(from_slot, Done{key.req, kOk});
            return;
        }
    }
    if (TakeSwitchKey(key, from_slot))
        return;
    std::uint32_t target = 0;
    if (key.to) {
        const TopWindow* w = stack_.Find(key.to);
        target = w && w->focus_within ? w->focus_within : key.to;
    } else if (stack_.focus()) {
        target = stack_.focus();
    } else if (const std::uint32_t active = stack_.active()) {
        const TopWindow& w = *stack_.Find(active);
        target = w.focus_within ? w.focus_within : active;
    }
    bool refused = false;
    if (const std::uint32_t modal = stack_.SystemModal(); modal && target && !stack_.TakesInput(stack_.TopHolding(target))) {
        // Keys go to the system-modal window; one aimed at another window is refused.
        refused = key.to != 0;
        const TopWindow& m = *stack_.Find(modal);
        target = refused ? 0 : m.focus_within ? m.focus_within : modal;
    }
    if (target && SlotOf(target) == kDesktopSlot && stack_.Find(target)) {
        list_.Key(key.fs, key.vk);
        if (!list_.shown() && !(key.fs & KC_KEYUP))
            list_closed_by_ = key.vk;
        if (key.req)
            outbox_.Answer(from_slot, Done{key.req, kOk});
        return;
    }
    const bool found = target && outbox_.IsProgram(SlotOf(target));
    if (found) {
        const std::uint64_t mp1 = key.fs | (std::uint64_t{key.repeat} << 16) | (std::uint64_t{key.scan} << 24);
        const std::uint64_t mp2 = key.ch | (std::uint64_t{key.vk} << 16);
        outbox_.Post(SlotOf(target), Input{target, WM_CHAR, mp1, mp2, NowMs(), pointer_x_, pointer_y_});
    }
    if (key.req)
        outbox_.Answer(from_slot, Done{key.req, found ? kOk : refused ? kRefused : kNotFound});
}

void InputRouter::RoutePointer(const InjectPointer& pointer, std::uint32_t from_slot)
{
    std::int32_t x = pointer.x, y = pointer.y;
    std::uint32_t target = 0;
    if (pointer.to && !stack_.Find(pointer.to)) {
        // A child window named directly: its owner places the point. Such a press is on no place
        // of the screen, so no frame can follow the pointer from it.
        if (IsButtonDown(pointer.msg))
            press_ = {};
        // The desktop knows of a child only its program and the top-level window it focused.
        const std::uint32_t modal = stack_.SystemModal();
        if (modal && (SlotOf(pointer.to) != SlotOf(modal) || !stack_.TakesInput(stack_.TopHolding(pointer.to)))) {
            if (pointer.req)
                outbox_.Answer(from_slot, Done{pointer.req, kRefused});
            return;
        }
        const bool found = outbox_.IsProgram(SlotOf(pointer.to));
        if (found)
            outbox_.Post(SlotOf(pointer.to), Input{pointer.to, pointer.msg, PointerMp1(x, y), 0, NowMs(), x, y});
        if (pointer.req)
            outbox_.Answer(from_slot, Done{pointer.req, found ? kOk : kNotFound});
        return;
    }
    if (pointer.to) {
        const TopWindow& w = *stack_.Find(pointer.to);
        x += w.x;
        y += w.y;
    }
    pointer_x_ = x;
    pointer_y_ = y;
    if (list_.TakesSecondPress(pointer.msg, x, y, NowMs())) {
        if (pointer.req)
            outbox_.Answer(from_slot, Done{pointer.req, kOk});
        return;
    }
    const bool down = IsButtonDown(pointer.msg), up = IsButtonUp(pointer.msg);
    if (down)
        ++buttons_down_;
    else if (up && buttons_down_ > 0)
        --buttons_down_;
    std::uint8_t status = kOk;
    if (capture_.hwnd && stack_.TakesInput(capture_.top)) {
        // The capturing window's client places the point in it; nothing is activated meanwhile.
        target = capture_.top;
    } else {
        target = grab_ ? grab_ : stack_.TopAt(x, y, host_track_ != nullptr);
        const TopWindow* w = target ? stack_.Find(target) : nullptr;
        if (w && !stack_.TakesInput(target)) {
            // A system-modal window is up: the others take no pointer input, a press brings it forward.
            if (down) {
                stack_.Activate(stack_.SystemModal());
                status = kRefused;
            }
            target = 0;
        } else if (w && !w->enabled) {
            // A disabled window takes no pointer input; a press brings forward what it owns instead.
            if (down) {
                const std::uint32_t forward = stack_.TopmostEnabledOwned(target, true);
                if (forward && stack_.Find(forward)->popup)
                    stack_.Raise(forward);
                else if (forward)
                    stack_.Activate(forward);
                status = forward ? kOk : kRefused;
            }
            target = 0;
        } else if (w && down && buttons_down_ == 1) {
            grab_ = target;
            if (!w->popup && target != stack_.active())
                stack_.Activate(target);
        }
        if (!target && status == kOk && !w)
            status = kNotFound;
    }
    if (buttons_down_ == 0)
        grab_ = 0;
    if (target && pointer.msg == WM_BUTTON1DOWN) {
        const TopWindow& w = *stack_.Find(target);
        press_ = Press{target, x, y, w.x, w.y, w.cx, w.cy, false, false};
    } else if (pointer.msg == WM_BUTTON1UP) {
        press_.released = true;
    }
    if (track_.hwnd && (pointer.msg == WM_MOUSEMOVE || pointer.msg == WM_BUTTON1UP)) {
        FollowPointer(x, y);
        if (pointer.msg == WM_BUTTON1UP)
            track_ = {};
    }
    if (target) {
        const TopWindow& w = *stack_.Find(target);
        const std::int32_t rx = x - w.x, ry = y - w.y;
        if (w.slot == kDesktopSlot)
            list_.Pointer(pointer.msg, rx, ry);
        else
            outbox_.Post(w.slot, Input{target, pointer.msg, PointerMp1(rx, ry), 0, NowMs(), rx, ry});
    }
    if (pointer.req)
        outbox_.Answer(from_slot, Done{pointer.req, status});
}

// ---- Capture and frames ----

void InputRouter::SetCapture(std::uint32_t slot, std::uint32_t hwnd, std::uint32_t top)
{
    if (hwnd == 0) {
        if (capture_.hwnd && SlotOf(capture_.hwnd) == slot)
            capture_ = {};
        return;
    }
    if (capture_.hwnd && SlotOf(capture_.hwnd) != slot)
        outbox_.Post(SlotOf(capture_.hwnd), CaptureLost{capture_.hwnd});
    capture_ = {hwnd, top};
}

void InputRouter::TrackFrame(const protocol::TrackFrame& m)
{
    // Only the press that made the program ask starts a track, and only once.
    if (press_.top != m.hwnd || press_.tracked || m.press_x != press_.x - press_.wx || m.press_y != press_.y - press_.wy)
        return;
    press_.tracked = true;
    if (host_track_) {
        // The release goes to the window manager, which holds the pointer from now on: no grab
        // or button of the desktop's waits for it.
        if (!press_.released)
            host_track_(m.hwnd, m.edges);
        press_.released = true;
        grab_ = 0;
        buttons_down_ = 0;
        return;
    }
    track_ = Track{m.hwnd, m.edges, m.min_cx, m.min_cy};
    FollowPointer(pointer_x_, pointer_y_);
    if (press_.released)
        track_ = {};
}

// The tracked frame's place for the pointer at x, y: the place at the press, moved or with its
// tracked edges moved by how far the pointer went since, no smaller than its minimum.
void InputRouter::FollowPointer(std::int32_t x, std::int32_t y)
{
    const TopWindow* w = stack_.Find(track_.hwnd);
    if (!w) {
        track_ = {};
        return;
    }
    const std::int32_t dx = x - press_.x, dy = y - press_.y;
    std::int32_t left = press_.wx, bottom = press_.wy, right = press_.wx + press_.wcx, top = press_.wy + press_.wcy;
    const std::uint8_t e = track_.edges;
    if (e == 0) {
        left += dx;
        right += dx;
        bottom += dy;
        top += dy;
    }
    if (e & 1)
        left = std::min(left + dx, right - track_.min_cx);
    if (e & 2)
        right = std::max(right + dx, left + track_.min_cx);
    if (e & 4)
        bottom = std::min(bottom + dy, top - track_.min_cy);
    if (e & 8)
        top = std::max(top + dy, bottom + track_.min_cy);
    const auto clamp = [](std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); };
    left = clamp(left);
    bottom = clamp(bottom);
    const std::int32_t cx = std::clamp<std::int32_t>(right - left, 0, 32767), cy = std::clamp<std::int32_t>(top - bottom, 0, 32767);
    if (w->x != left || w->y != bottom || w->cx != cx || w->cy != cy)
        stack_.Place(track_.hwnd, PlaceTop::kTrack, left, bottom, cx, cy);
}

// ---- The hook chain ----

// The whole chain goes to every client in one frame: the caps keep it small enough.
static_assert(kMaxHooks * (4 + 4 + 4 + kMaxHookModule + 4 + kMaxHookEntry) + 4 <= kMaxFrame);

void InputRouter::SetHook(std::uint32_t slot, std::uint32_t pid, const std::string& module, const std::string& entry,
                          std::uint32_t req)
{
    const bool present = std::any_of(hooks_.begin(), hooks_.end(), [&](const Hook& h) {
        return h.slot == slot && h.module == module && h.entry == entry;
    });
    std::uint8_t status = kOk;
    if (!present) {
        const auto own = std::count_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.slot == slot; });
        if (static_cast<std::size_t>(own) >= kMaxHooksPerProgram || hooks_.size() >= kMaxHooks) {
            status = kRefused;
        } else {
            hooks_.insert(hooks_.begin(), Hook{next_hook_id_++, slot, pid, module, entry});
            hooks_changed_ = true;
            // Answered after the new chain, so that the program's WinSetHook returns with the
            // chain that holds its hook.
            if (req)
                hook_answers_.push_back({slot, Done{req, status}});
            return;
        }
    }
    if (req)
        outbox_.Answer(slot, Done{req, status});
}

void InputRouter::ReleaseHook(std::uint32_t slot, const std::string& module, const std::string& entry)
{
    if (std::erase_if(hooks_, [&](const Hook& h) { return h.slot == slot && h.module == module && h.entry == entry; }))
        hooks_changed_ = true;
}

std::vector<HookInfo> InputRouter::HookInfos() const
{
    std::vector<HookInfo> infos;
    for (const Hook& h : hooks_)
        infos.push_back(HookInfo{h.id, h.pid, h.module, h.entry});
    return infos;
}

void InputRouter::SessionKey(const KeyEvent& key, std::int32_t x, std::int32_t y)
{
    const std::uint64_t mp1 = key.fs | (std::uint64_t{1} << 16) | (std::uint64_t{key.scan} << 24);
    const std::uint64_t mp2 = key.ch | (std::uint64_t{key.vk} << 16);
    const protocol::SessionKey m{WM_CHAR, mp1, mp2, NowMs(), x, y};
    std::vector<std::uint32_t> told;
    for (const Hook& h : hooks_)
        if (std::find(told.begin(), told.end(), h.slot) == told.end()) {
            told.push_back(h.slot);
            outbox_.Post(h.slot, m);
        }
}

// The chain goes out once per round however often it changed in it: a packet of hooks costs
// one chain per client, not one per hook.
void InputRouter::PublishHooks()
{
    if (hooks_changed_) {
        hooks_changed_ = false;
        outbox_.PostToEveryProgram(HookChain{HookInfos()});
    }
    for (const auto& [slot, done] : hook_answers_)
        outbox_.Answer(slot, done);
    hook_answers_.clear();
}

// ---- Forgetting ----

void InputRouter::ForgetWindow(std::uint32_t hwnd)
{
    if (grab_ == hwnd)
        grab_ = 0;
    if (capture_.top == hwnd)
        capture_ = {};
    if (press_.top == hwnd)
        press_ = {};
    if (track_.hwnd == hwnd)
        track_ = {};
    ForgetInCycle([&](std::uint32_t w) { return w == hwnd; });
}

// A top-level window's handle holds its program's slot, as every window's does.
void InputRouter::ForgetClient(std::uint32_t slot)
{
    for (std::uint32_t hwnd : {grab_, capture_.top, press_.top, track_.hwnd})
        if (hwnd && SlotOf(hwnd) == slot)
            ForgetWindow(hwnd);
    if (capture_.hwnd && SlotOf(capture_.hwnd) == slot)
        capture_ = {};
    if (std::erase_if(hooks_, [&](const Hook& h) { return h.slot == slot; }))
        hooks_changed_ = true;
    std::erase_if(system_queue_, [&](const SystemEvent& e) { return e.from_slot == slot; });
    ForgetInCycle([&](std::uint32_t w) { return w && SlotOf(w) == slot; });
}

} // namespace pm::desktop
