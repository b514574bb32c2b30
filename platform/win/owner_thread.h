// Work handed to the thread that owns a window: windows change on their own thread.
#pragma once

#include "message_queue.h"
#include "window_registry.h"

#include <functional>
#include <memory>
#include <utility>

namespace pm::win {

// Runs task on the thread that owns hwnd, without waiting for it; false when hwnd has no owner.
inline bool RunOnOwner(HWND hwnd, std::function<void()> task)
{
    auto queue = Registry().QueueOf(hwnd);
    if (!queue)
        return false;
    auto message = std::make_shared<SentMessage>();
    message->SetTask(std::move(task));
    return queue->PushSent(std::move(message));
}

} // namespace pm::win
