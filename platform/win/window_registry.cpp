#include "window_registry.h"

#include "messages.h"

#include <new>

namespace pm::win {

WindowRegistry& Registry()
{
    // Never destroyed: threads of the process (the desktop reader among them) may still use it
    // while static destructors run at exit.
    alignas(WindowRegistry) static unsigned char storage[sizeof(WindowRegistry)];
    static WindowRegistry* registry = ::new (storage) WindowRegistry();
    return *registry;
}

HWND WindowRegistry::NewWindowHandle()
{
    constexpr std::uint32_t kMask = (1u << protocol::kSlotShift) - 1;
    for (;;) {
        const HWND hwnd = (slot << protocol::kSlotShift) | next_window_;
        next_window_ = next_window_ == kMask ? 1 : next_window_ + 1;
        if (hwnd > HWND_BOTTOM && !windows.count(hwnd))
            return hwnd;
    }
}

HMQ WindowRegistry::NewQueueHandle()
{
    while (next_queue_ == 0 || queues.count(next_queue_))
        ++next_queue_;
    return next_queue_++;
}

std::shared_ptr<Window> WindowRegistry::Find(HWND hwnd) const
{
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> WindowRegistry::TopOf(HWND hwnd) const
{
    auto w = Find(hwnd);
    while (w && w->parent != HWND_DESKTOP) {
        if (w->parent == HWND_OBJECT)
            return nullptr;
        w = Find(w->parent);
    }
    return w;
}

bool WindowRegistry::IsDescendant(HWND hwnd, HWND ancestor) const
{
    for (auto w = Find(hwnd); w; w = Find(w->parent))
        if (w->hwnd == ancestor)
            return true;
    return false;
}

int WindowRegistry::Depth(HWND hwnd) const
{
    int depth = 0;
    for (auto w = Find(hwnd); w && w->parent > HWND_BOTTOM; w = Find(w->parent))
        ++depth;
    return depth;
}

namespace {
thread_local std::shared_ptr<MessageQueue> t_queue;
} // namespace

std::shared_ptr<MessageQueue> CurrentQueue() { return t_queue; }

void SetCurrentQueue(std::shared_ptr<MessageQueue> queue) { t_queue = std::move(queue); }

MRESULT CallWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    PFNWP proc = nullptr;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        if (auto w = r.Find(hwnd))
            proc = w->proc;
    }
    return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

std::string ClassKey(PCSZ name)
{
    const auto bits = reinterpret_cast<std::uintptr_t>(name);
    if ((bits >> 16) == 0xFFFF)
        return "#" + std::to_string(bits & 0xFFFF);
    return name ? std::string(name) : std::string();
}

} // namespace pm::win
