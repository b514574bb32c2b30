#include "owners.h"

#include "desktop_channel.h"
#include "immortal.h"

#include <mutex>
#include <optional>
#include <set>

namespace pm::win {
namespace {

struct PopupClasses {
    std::mutex mutex;
    std::set<std::string> keys;
};

PopupClasses& Popups()
{
    static Immortal<PopupClasses> popups;
    return popups.get();
}

} // namespace

void MarkPopupClass(const std::string& class_key)
{
    auto& p = Popups();
    std::lock_guard lock(p.mutex);
    p.keys.insert(class_key);
}

bool IsPopupClass(const std::string& class_key)
{
    auto& p = Popups();
    std::lock_guard lock(p.mutex);
    return p.keys.count(class_key) != 0;
}

HWND DesktopOwnerLocked(const WindowTree& tree, HWND owner, HWND self)
{
    auto top = owner > HWND_BOTTOM ? tree.TopOf(owner) : nullptr;
    return top && top->hwnd != self ? top->hwnd : NULLHANDLE;
}

void TellDesktopState(HWND hwnd)
{
    const auto state = Registry().Read([&](const WindowTree& tree) -> std::optional<protocol::TopState> {
        auto w = tree.Find(hwnd);
        if (!w || !w->IsTop())
            return std::nullopt;
        return protocol::TopState{hwnd, DesktopOwnerLocked(tree, w->owner, hwnd),
                                  static_cast<std::uint8_t>((w->style & WS_DISABLED) == 0)};
    });
    if (state)
        SendToDesktop(*state);
}

} // namespace pm::win

extern "C" BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner)
{
    using namespace pm::win;
    const bool found = Registry().Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        w->owner = hwndNewOwner;
        return true;
    });
    if (found)
        TellDesktopState(hwnd);
    return found;
}
