#include "top_shape.h"

#include "desktop_channel.h"
#include "window_registry.h"

namespace pm::win {

void TellDesktopShape(HWND frame, unsigned shape)
{
    const bool top = Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(frame);
        return w && w->IsTop();
    });
    if (top && shape <= 2)
        SendToDesktop(protocol::TopShape{frame, static_cast<std::uint8_t>(shape)});
}

} // namespace pm::win
