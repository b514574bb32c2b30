// Invalid regions and the making of WM_PAINT.
#pragma once

#include "window_registry.h"

#include <chrono>
#include <optional>

namespace pm::win {

// The pacing of WM_PAINT: a window is painted at most once per display frame.
inline constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// Inside WindowRegistry::Edit: adds rect (window coordinates; null for the whole window) to the
// window's invalid region and to those of its children, and tells its queue.
void Invalidate(WindowTree& tree, Window& w, const RECTL* rect);

// The window of this queue that should get WM_PAINT at now, or 0; when one will be due later,
// wake_at says when. With a filter, only that window is looked at.
HWND NextPaint(MessageQueue& queue, std::chrono::steady_clock::time_point now,
               std::optional<std::chrono::steady_clock::time_point>& wake_at, HWND filter = 0);

} // namespace pm::win
