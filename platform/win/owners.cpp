#include "owners.h"

#include "desktop_channel.h"

#include <optional>

namespace pm::win {

HWND DesktopOwnerLocked(const WindowTree& tree, HWND owner, HWND self)
{
    // For a button in frame F this gives F; if self is F, the result is 0, so no window is named
    // as its own owner. Handles up to HWND_BOTTOM are not looked up in the tree.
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

void SetSystemModal(HWND top, bool on) { SendToDesktop(protocol::SetSysModal{top, static_cast<std::uint8_t>(on)}); }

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
