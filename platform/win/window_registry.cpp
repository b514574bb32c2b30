#include "window_registry.h"

#include "immortal.h"
#include "messages.h"

#include <algorithm>

namespace pm::win {

WindowRegistry& Registry()
{
    // Never destroyed: threads of the process (the desktop reader among them) may still use it
    // while static destructors run at exit. The predefined classes fill it in as the library loads.
    static Immortal<WindowRegistry> registry;
    return registry.get();
}

// ---- The tree ----

std::shared_ptr<Window> WindowTree::Find(HWND hwnd) const
{
    ++lookups_;
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> WindowTree::TopOf(HWND hwnd) const
{
    auto w = Find(hwnd);
    if (!w)
        return nullptr;
    const HWND top = PlaceOf(*w).top;
    return top == hwnd ? w : Find(top);
}

bool WindowTree::IsDescendant(HWND hwnd, HWND ancestor) const
{
    // The walk starts at hwnd itself, so a window counts as its own descendant.
    for (auto w = Find(hwnd); w; w = Find(w->parent))
        if (w->hwnd == ancestor)
            return true;
    return false;
}

int WindowTree::Depth(HWND hwnd) const
{
    auto w = Find(hwnd);
    return w ? w->depth : 0;
}

bool WindowTree::IsVisible(HWND hwnd) const
{
    auto w = Find(hwnd);
    return w && PlaceOf(*w).shown;
}

Placement WindowTree::PlaceOf(HWND hwnd) const
{
    auto w = Find(hwnd);
    return w ? PlaceOf(*w) : Placement{};
}

Placement WindowTree::PlaceOf(Window& w) const
{
    // Up to the first window that knows, or to the top; then down again, each from its parent.
    std::vector<Window*> stale;
    Placement above; // of the window above the highest stale one; none when there is none
    for (Window* c = &w;;) {
        if (c->placed_in == moves_) {
            above = c->placement;
            break;
        }
        stale.push_back(c);
        if (c->IsTop()) {
            c->placement = Placement{c->hwnd, (c->style & WS_VISIBLE) != 0, 0, 0, RECTL{0, 0, c->cx, c->cy}};
            c->placed_in = moves_;
            stale.pop_back();
            above = c->placement;
            break;
        }
        auto parent = c->parent == HWND_OBJECT ? nullptr : Find(c->parent);
        if (!parent)
            break; // an object window, or cut off: no top, never shown
        c = parent.get();
    }
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        Window& c = **it;
        Placement p;
        if (above.top) {
            p.top = above.top;
            p.shown = above.shown && (c.style & WS_VISIBLE);
            p.ox = above.ox + c.x;
            p.oy = above.oy + c.y;
            const RECTL own{p.ox, p.oy, p.ox + c.cx, p.oy + c.cy};
            p.clip = RECTL{std::max(own.xLeft, above.clip.xLeft), std::max(own.yBottom, above.clip.yBottom),
                           std::min(own.xRight, above.clip.xRight), std::min(own.yTop, above.clip.yTop)};
        }
        c.placement = p;
        c.placed_in = moves_;
        above = p;
    }
    return w.placement;
}

HWND WindowTree::NewHandle()
{
    constexpr std::uint32_t kMask = (1u << protocol::kSlotShift) - 1;
    for (;;) {
        // The slot fills the high bits and the counter the low ones; with a shift of 16, slot 2
        // and counter 5 would give 0x20005. The counter wraps to 1, and handles still in use or
        // reserved are passed over.
        const HWND hwnd = (slot << protocol::kSlotShift) | next_window_;
        next_window_ = next_window_ == kMask ? 1 : next_window_ + 1;
        if (hwnd > HWND_BOTTOM && !windows_.count(hwnd))
            return hwnd;
    }
}

namespace {

void InsertBehind(std::vector<HWND>& siblings, HWND hwnd, HWND behind)
{
    // With siblings A and B, a window put behind A lands between them. HWND_TOP, like any handle
    // not in the list, puts it in front.
    auto it = std::find(siblings.begin(), siblings.end(), behind);
    if (behind == HWND_BOTTOM)
        siblings.push_back(hwnd);
    else if (it != siblings.end())
        siblings.insert(it + 1, hwnd);
    else
        siblings.insert(siblings.begin(), hwnd);
}

} // namespace

HWND WindowTree::Add(std::shared_ptr<Window> w, HWND behind)
{
    const HWND hwnd = NewHandle();
    w->hwnd = hwnd;
    if (auto parent = Find(w->parent)) {
        InsertBehind(parent->children, hwnd, behind);
        w->depth = parent->depth + 1;
    }
    windows_[hwnd] = std::move(w);
    return hwnd;
}

void WindowTree::Restack(const Window& w, HWND behind)
{
    if (auto parent = Find(w.parent)) {
        // Taken out first, so the window is not listed twice. Naming itself as the one to be
        // behind therefore puts it on top.
        std::erase(parent->children, w.hwnd);
        InsertBehind(parent->children, w.hwnd, behind);
    }
}

void WindowTree::Remove(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return;
    if (auto parent = Find(w->parent))
        std::erase(parent->children, hwnd);
    windows_.erase(hwnd);
    Moved();
}

// ---- The registry ----

void WindowRegistry::RegisterClass(const std::string& key, const WindowClass& cls)
{
    std::lock_guard lock(mutex_);
    classes_[key] = cls;
}

void WindowRegistry::RegisterClass(const ClassRecord& record)
{
    RegisterClass(ClassKey(record.name), WindowClass{record.proc, record.style, record.window_words, record.hooks});
}

std::optional<WindowClass> WindowRegistry::FindClass(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = classes_.find(key);
    if (it == classes_.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<MessageQueue> WindowRegistry::CreateQueue(std::thread::id thread)
{
    std::lock_guard lock(mutex_);
    // Zero means no queue, and after a wrap of the counter older queues may still hold their
    // handles.
    while (next_queue_ == 0 || queues_.count(next_queue_))
        ++next_queue_;
    auto queue = std::make_shared<MessageQueue>(next_queue_++, thread);
    queues_[queue->handle()] = queue;
    return queue;
}

void WindowRegistry::RemoveQueue(HMQ hmq)
{
    std::lock_guard lock(mutex_);
    queues_.erase(hmq);
}

std::shared_ptr<MessageQueue> WindowRegistry::FindQueue(HMQ hmq) const
{
    std::lock_guard lock(mutex_);
    auto it = queues_.find(hmq);
    return it == queues_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<MessageQueue>> WindowRegistry::Queues() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<MessageQueue>> all;
    for (const auto& [hmq, queue] : queues_)
        all.push_back(queue);
    return all;
}

std::shared_ptr<MessageQueue> WindowRegistry::QueueOf(HWND hwnd) const
{
    std::lock_guard lock(mutex_);
    auto w = tree_.Find(hwnd);
    return w ? w->queue : nullptr;
}

PFNWP WindowRegistry::ProcOf(HWND hwnd) const
{
    std::lock_guard lock(mutex_);
    auto w = tree_.Find(hwnd);
    return w ? w->proc : nullptr;
}

bool WindowRegistry::IsWindow(HWND hwnd) const
{
    std::lock_guard lock(mutex_);
    return tree_.Find(hwnd) != nullptr;
}

HWND WindowRegistry::focus() const
{
    std::lock_guard lock(mutex_);
    return tree_.focus;
}

std::uint32_t WindowRegistry::slot() const
{
    std::lock_guard lock(mutex_);
    return tree_.slot;
}

bool WindowRegistry::IsOtherProgramsHandle(HWND hwnd) const
{
    std::lock_guard lock(mutex_);
    return tree_.slot && protocol::SlotOf(hwnd) != tree_.slot;
}

void WindowRegistry::SetSlot(std::uint32_t slot)
{
    std::lock_guard lock(mutex_);
    tree_.slot = slot;
}

void WindowRegistry::AddAnchorBlock()
{
    std::lock_guard lock(mutex_);
    ++anchor_blocks_;
}

bool WindowRegistry::RemoveAnchorBlock()
{
    std::lock_guard lock(mutex_);
    // True for the block that brings the count to zero.
    return --anchor_blocks_ == 0;
}

// ---- The calling thread ----

namespace {

// A thread that ends with its queue still open takes its windows and queue with it, so that no
// sender waits for ever on a thread that is gone.
struct ThreadQueue {
    std::shared_ptr<MessageQueue> queue;
    ~ThreadQueue()
    {
        // A thread that has already cleared its queue with SetCurrentQueue has nothing left to do
        // here.
        if (queue)
            DestroyCurrentQueue();
    }
};

thread_local ThreadQueue t_queue;

} // namespace

std::shared_ptr<MessageQueue> CurrentQueue() { return t_queue.queue; }

void SetCurrentQueue(std::shared_ptr<MessageQueue> queue) { t_queue.queue = std::move(queue); }

MRESULT CallWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    const PFNWP proc = Registry().ProcOf(hwnd);
    return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

ULONG StyleOf(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->style : 0UL;
    });
}

ClassHooks HooksOf(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->hooks : ClassHooks{};
    });
}

std::string ClassKey(PCSZ name)
{
    const auto bits = reinterpret_cast<std::uintptr_t>(name);
    // An ordinal is a number in pointer form, so it must be recognized before anything reads it as
    // a string: 0xFFFF0003 becomes "#3". All higher bits must be zero, which keeps 64-bit
    // addresses above that range from matching.
    if ((bits >> 16) == 0xFFFF)
        return "#" + std::to_string(bits & 0xFFFF);
    return name ? std::string(name) : std::string();
}

} // namespace pm::win
