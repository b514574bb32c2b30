#include "predefined_classes.h"

#include "button.h"
#include "frame.h"
#include "window_registry.h"

namespace pm::controls {
namespace {

ULONG FrameStyleFromCreateData(const void* data)
{
    return FrameStyleOf(CreateFlagsOf(static_cast<const FRAMECDATA*>(data)));
}

// What the core needs of a frame and a button, it asks through their classes.
struct Registration {
    Registration()
    {
        using pm::win::ClassHooks;
        struct Entry {
            PCSZ name;
            PFNWP proc;
            USHORT words;
            ClassHooks hooks;
        };
        const Entry entries[] = {
            {WC_FRAME, FrameWndProc, 4,
             ClassHooks{.frame = true,
                        .style_from_create_data = FrameStyleFromCreateData,
                        .erase_child_background = EraseClientBackground}},
            {WC_TITLEBAR, TitleBarWndProc, 4, {}},
            {kMinMaxClass, MinMaxWndProc, 4, {}},
            {WC_BUTTON, ButtonWndProc, kButtonWindowWords, ClassHooks{.tree_check_state = TreeCheckState}},
        };
        for (const Entry& e : entries)
            pm::win::Registry().RegisterClass(pm::win::ClassKey(e.name), pm::win::WindowClass{e.proc, 0, e.words, e.hooks});
    }
} g_registration;

} // namespace
} // namespace pm::controls
