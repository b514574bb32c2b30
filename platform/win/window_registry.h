// The window manager's state in one PM process: window classes, windows, queues and anchor blocks,
// all behind one lock that is never held while a window procedure runs.
#pragma once

#include "message_queue.h"

#include <pm/win.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pm::win {

class PixelBuffer;

struct WindowClass {
    PFNWP proc = nullptr;
    ULONG style = 0;
    USHORT window_words = 0;
};

struct Window {
    HWND hwnd = 0;
    std::string class_name;
    PFNWP proc = nullptr;
    ULONG class_style = 0;
    HWND parent = 0; // HWND_DESKTOP for a top-level window, HWND_OBJECT for an object window
    HWND owner = 0;
    std::vector<HWND> children; // topmost first
    USHORT id = 0;
    ULONG style = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0; // relative to the parent's lower-left corner, y up
    std::string text;
    std::shared_ptr<MessageQueue> queue;
    std::vector<unsigned char> words;
    bool invalid = false;
    RECTL invalid_rect{}; // window coordinates
    std::chrono::steady_clock::time_point last_paint{};
    std::shared_ptr<PixelBuffer> pixels; // top-level windows only
    bool destroying = false;
};

class WindowRegistry {
public:
    std::mutex mutex;
    std::map<std::string, WindowClass> classes;
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::map<HMQ, std::shared_ptr<MessageQueue>> queues;
    std::uint32_t slot = 0; // this process's slot on the desktop: the top bits of its window handles
    HWND focus = 0;
    int habs = 0;

    // Under the lock.
    HWND NewWindowHandle();
    HMQ NewQueueHandle();
    std::shared_ptr<Window> Find(HWND hwnd) const;
    // The top-level ancestor (the window itself when it is one); null for object windows.
    std::shared_ptr<Window> TopOf(HWND hwnd) const;
    bool IsDescendant(HWND hwnd, HWND ancestor) const;
    int Depth(HWND hwnd) const;

private:
    std::uint32_t next_window_ = 1;
    HMQ next_queue_ = 1;
};

WindowRegistry& Registry();

// The queue of the calling thread, or null.
std::shared_ptr<MessageQueue> CurrentQueue();
void SetCurrentQueue(std::shared_ptr<MessageQueue> queue);

// Calls a window's procedure on the calling thread; 0 for a window that no longer exists.
MRESULT CallWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

// A class name as registered: predefined classes (WC_*) are "#n".
std::string ClassKey(PCSZ name);

} // namespace pm::win
