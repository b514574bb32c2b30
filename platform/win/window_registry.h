// The window manager's state in one PM process: window classes, windows, queues and anchor blocks,
// behind one lock that the registry keeps to itself. The lock is never held while a window
// procedure runs or while the desktop is spoken to.
#pragma once

#include "message_queue.h"

#include <pm/win.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pm::win {

class PixelBuffer;
struct Window;

enum class MenuChoice { kChosen, kMissing, kDisabled };

// What a predefined class lends the window manager about its windows, so that the core calls no
// control by name: each control gives its hooks in its class record. A program's class lends none.
struct ClassHooks {
    // A frame: the shell may place it (FS_SHELLPOSITION) and pmctl may close it.
    bool frame = false;
    // Its top-level windows are popups (a pull-down menu, a list): the desktop never activates them.
    bool popup = false;
    // A message of the class whose mp1 is a zero-terminated text that the receiver only reads (the
    // edit control's insertion); 0 for none. Sent from another thread, a short one travels in the
    // message, so that a sender of one byte at a time costs the receiver no read of its buffer.
    USHORT read_only_text_message = 0;
    // The style bits that a new window's control data stands for (a frame's FCF_* as FS_*), added
    // before the desktop hears of the window.
    ULONG (*style_from_create_data)(const void* ctl_data) = nullptr;
    // Inside WinBeginPaint of a child of a window of this class: erases what the class erases of
    // its child (a frame, its client's background when the client asks).
    void (*erase_child_background)(HWND child, HPS hps, const RECTL& area) = nullptr;
    // pmctl's tree: the check state of a window of this class, 0xFF for none. Runs under the
    // registry's lock and reads the window alone.
    std::uint8_t (*tree_check_state)(const Window& w) = nullptr;
    // The whole text of a window that keeps its text in the control (an edit control), on the
    // window's thread; nothing when the window is not one.
    std::optional<std::string> (*whole_text)(HWND hwnd) = nullptr;
    // Menus, as a frame's FID_MENU or FID_SYSMENU child: a key that the frame left alone (WM_CHAR's
    // mp1 and mp2); true when a menu took it.
    bool (*translate_frame_key)(HWND frame, MPARAM mp1, MPARAM mp2) = nullptr;
    // Menus, as the window itself or its FID_MENU or FID_SYSMENU child: chooses an item by the
    // texts on its way, as a user would, on hwnd's thread.
    MenuChoice (*choose_by_texts)(HWND hwnd, const std::vector<std::string>& texts) = nullptr;
};

struct WindowClass {
    PFNWP proc = nullptr;
    ULONG style = 0;
    USHORT window_words = 0;
    ClassHooks hooks{};
};

// A predefined class as its control declares it, at the end of the control's own file; the
// controls register every record once, from one table, as the library loads.
struct ClassRecord {
    PCSZ name;
    PFNWP proc;
    USHORT window_words;
    ClassHooks hooks{};
    ULONG style = 0; // CS_* bits, as WinRegisterClass takes them
};

// Where a window lies in its top-level window's buffer, worked out from its parent's.
struct Placement {
    HWND top = 0;        // its top-level window; 0 for an object window or one cut off from its tree
    bool shown = false;  // it and every ancestor up to its top-level window have WS_VISIBLE
    LONG ox = 0, oy = 0; // its lower-left corner in the top-level window's coordinates
    RECTL clip{};        // what its ancestors leave of it, in the same coordinates
};

struct Window {
    HWND hwnd = 0;
    std::string class_name;
    PFNWP proc = nullptr;
    ULONG class_style = 0;
    ClassHooks hooks{};
    HWND parent = 0; // HWND_DESKTOP for a top-level window, HWND_OBJECT for an object window
    HWND owner = 0;
    std::vector<HWND> children; // topmost first
    int depth = 0; // ancestors below the desktop; a window keeps its parent for life
    USHORT id = 0;
    ULONG style = 0;
    // Whoever changes x, y, cx, cy or WS_VISIBLE of a window in the tree calls WindowTree::Moved.
    LONG x = 0, y = 0, cx = 0, cy = 0; // relative to the parent's lower-left corner, y up
    std::string text;
    std::shared_ptr<MessageQueue> queue;
    std::vector<unsigned char> words;
    bool invalid = false;
    RECTL invalid_rect{}; // window coordinates
    std::chrono::steady_clock::time_point last_paint{};
    std::shared_ptr<PixelBuffer> pixels; // top-level windows only
    bool destroying = false;
    bool had_focus = false; // the desktop may remember it as its top-level window's focus
    HWND focus_within = 0;  // top-level windows: the window in it that last had the focus
    bool awaits_shell_place = false; // a frame with FS_SHELLPOSITION that nobody has placed yet
    std::optional<std::size_t> control_data_size; // when its maker told (CreateWindowWithData)
    Placement placement;          // kept by WindowTree::PlaceOf
    std::uint64_t placed_in = 0;  // the WindowTree::Moved count it holds for; 0 never

    bool IsTop() const { return parent == HWND_DESKTOP; }
};

// The windows of the process, their tree and the focus. Reached only through WindowRegistry::Edit
// and Read, that is under the registry's lock.
class WindowTree {
public:
    std::shared_ptr<Window> Find(HWND hwnd) const;
    // The top-level ancestor (the window itself when it is one); null for object windows.
    std::shared_ptr<Window> TopOf(HWND hwnd) const;
    bool IsDescendant(HWND hwnd, HWND ancestor) const;
    int Depth(HWND hwnd) const;
    // Shown, and every ancestor up to its top-level window shown too.
    bool IsVisible(HWND hwnd) const;
    // Where w lies. Each window keeps its answer until a window moves, so that the windows of a
    // deep tree, asked parents first, cost one step each; a window asked alone walks up to the
    // nearest ancestor that knows. Writes only the windows' kept answers: callable in Read.
    Placement PlaceOf(Window& w) const;
    Placement PlaceOf(HWND hwnd) const;
    // Some window moved, changed size or visibility, or left the tree: every kept placement is stale.
    void Moved() { ++moves_; }
    const std::map<HWND, std::shared_ptr<Window>>& windows() const { return windows_; }
    // How many times Find was asked: the work of the tree's walks, for tests that bound it.
    std::uint64_t lookups() const { return lookups_; }

    // Gives w a fresh handle of this process and puts it in its parent's children, behind
    // `behind` (HWND_TOP, HWND_BOTTOM or a sibling).
    HWND Add(std::shared_ptr<Window> w, HWND behind);
    // Moves w among its siblings, behind `behind` as for Add.
    void Restack(const Window& w, HWND behind);
    // Takes the window out of its parent's children and out of the tree.
    void Remove(HWND hwnd);

    HWND focus = 0;
    std::uint32_t slot = 0; // this process's slot on the desktop: the top bits of its window handles

private:
    HWND NewHandle();

    std::map<HWND, std::shared_ptr<Window>> windows_;
    std::uint32_t next_window_ = 1;
    mutable std::uint64_t lookups_ = 0; // under the registry's lock, as every use of the tree
    std::uint64_t moves_ = 1;
};

class WindowRegistry {
public:
    void RegisterClass(const std::string& key, const WindowClass& cls);
    void RegisterClass(const ClassRecord& record);
    std::optional<WindowClass> FindClass(const std::string& key) const;

    // A new queue for the given thread, known by its handle from now on.
    std::shared_ptr<MessageQueue> CreateQueue(std::thread::id thread);
    void RemoveQueue(HMQ hmq);
    std::shared_ptr<MessageQueue> FindQueue(HMQ hmq) const;
    std::vector<std::shared_ptr<MessageQueue>> Queues() const;

    // The queue of the thread that owns hwnd; null when hwnd is no window of this process.
    std::shared_ptr<MessageQueue> QueueOf(HWND hwnd) const;
    PFNWP ProcOf(HWND hwnd) const;
    bool IsWindow(HWND hwnd) const;
    HWND focus() const;
    std::uint32_t slot() const;
    void SetSlot(std::uint32_t slot);
    // A handle of another program's windows (held now or not): its slot is not this process's.
    // False while this process has no slot.
    bool IsOtherProgramsHandle(HWND hwnd) const;

    void AddAnchorBlock();
    // True when it was the last anchor block of the process.
    bool RemoveAnchorBlock();

    // Runs f(WindowTree&) under the lock and returns what f returns. f must not call window
    // procedures, send messages or speak to the desktop: it edits the tree and returns.
    template <class F> decltype(auto) Edit(F&& f)
    {
        std::lock_guard lock(mutex_);
        generation_.value.fetch_add(1, std::memory_order_release);
        return std::forward<F>(f)(tree_);
    }
    // Changes with every edit: a lookup made after reading it holds while it stays the same.
    std::uint64_t generation() const { return generation_.value.load(std::memory_order_acquire); }
    template <class F> decltype(auto) Read(F&& f) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(tree_));
    }

private:
    mutable std::mutex mutex_;
    // On a cache line of its own, away from the lock that the receivers of sends take.
    struct alignas(64) Generation {
        std::atomic<std::uint64_t> value{0};
    } generation_;
    WindowTree tree_;
    std::map<std::string, WindowClass> classes_;
    std::map<HMQ, std::shared_ptr<MessageQueue>> queues_;
    HMQ next_queue_ = 1;
    int anchor_blocks_ = 0;
};

WindowRegistry& Registry();

// The queue of the calling thread, or null.
std::shared_ptr<MessageQueue> CurrentQueue();
void SetCurrentQueue(std::shared_ptr<MessageQueue> queue);
// Destroys the windows of the calling thread's queue and closes it, as WinDestroyMsgQueue does;
// also run when a thread that still has its queue ends.
void DestroyCurrentQueue();

// Calls a window's procedure on the calling thread; 0 for a window that no longer exists.
MRESULT CallWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

// The window's style (WS_* and its class's own bits); 0 for no window.
ULONG StyleOf(HWND hwnd);

// What the window's class lends the core; none for no window.
ClassHooks HooksOf(HWND hwnd);

// WinCreateWindow with the size of its control data, which the class's procedure then reads no
// further than (ControlDataSize): a dialog's item hands over only what its template holds.
HWND CreateWindowWithData(HWND parent, PCSZ cls, PCSZ name, ULONG style, SHORT x, SHORT y, SHORT cx, SHORT cy,
                          HWND owner, HWND behind, USHORT id, std::span<const std::uint8_t> data, PVOID pres_params);
// The size of the control data that hwnd was made with, when its maker told; asked in WM_CREATE.
// A window made by WinCreateWindow has none: its control data says its own size.
std::optional<std::size_t> ControlDataSize(HWND hwnd);

// A class name as registered: predefined classes (WC_*) are "#n".
std::string ClassKey(PCSZ name);

} // namespace pm::win
