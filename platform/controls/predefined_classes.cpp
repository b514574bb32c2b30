/*
 * Builds a fixed table of class name, procedure, style and window words, then adds each row to the
 * registry it is given.
 */
#include "predefined_classes.h"

#include "button.h"
#include "frame.h"
#include "window_registry.h"

namespace pm::controls {

void RegisterPredefinedClasses(pm::win::WindowRegistry& registry)
{
    using pm::win::ClassKey;
    using pm::win::WindowClass;
    struct Entry {
        PCSZ name;
        PFNWP proc;
        ULONG style;
        USHORT words;
    };
    // A further predefined class needs a row here and its procedure declared in the header.
    const Entry entries[] = {
        {WC_FRAME, FrameWndProc, 0, 4},
        {WC_TITLEBAR, TitleBarWndProc, 0, 4},
        {kMinMaxClass, MinMaxWndProc, 0, 4},
        {WC_BUTTON, ButtonWndProc, 0, kButtonWindowWords},
    };
    for (const Entry& e : entries)
        registry.RegisterClass(ClassKey(e.name), WindowClass{e.proc, e.style, e.words});
}

} // namespace pm::controls
