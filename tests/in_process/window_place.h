// A window's place in its parent, as its process knows it.
#pragma once

#include "window_registry.h"

#include <pm/win.h>

#include <ostream>

namespace pm::test {

struct Place {
    LONG x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const Place&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Place& p)
{
    return os << "{" << p.x << ", " << p.y << ", " << p.cx << ", " << p.cy << "}";
}

// {-1, -1, -1, -1} for a window that is not there.
inline Place PlaceOf(HWND hwnd)
{
    return pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? Place{w->x, w->y, w->cx, w->cy} : Place{-1, -1, -1, -1};
    });
}

} // namespace pm::test
