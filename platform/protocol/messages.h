// The wire protocol between pmdesk and its clients, defined once for both sides.
//
// A socket packet (SOCK_SEQPACKET) holds one or more frames; a frame is a FrameHeader followed by
// its payload. File descriptors travel as SCM_RIGHTS of the packet, one per frame that carries one,
// in frame order. A message too large for a frame travels whole as a Bulk frame, its own frame in
// a memory file. Every struct below is one message; its Fields() lists the payload in order, and
// the codec derives encoding and checked decoding from it. The end of the file says which messages
// travel which way: each side decodes only what may come to it and handles every one of those.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace pm::protocol {

inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kMaxPacket = 128 * 1024;
inline constexpr std::size_t kMaxFrame = 64 * 1024;
// The largest message: a larger answer is refused with kTooLarge.
inline constexpr std::size_t kMaxBulk = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxFdsPerPacket = 8;

// The system hook chain: bounded so that the whole chain always fits one frame, which every
// client takes (a module name is at most 64 bytes, an entry name at most 128).
inline constexpr std::size_t kMaxHooksPerProgram = 16;
inline constexpr std::size_t kMaxHooks = 256;
inline constexpr std::size_t kMaxHookModule = 64;
inline constexpr std::size_t kMaxHookEntry = 128;

// The desktop knows a top-level window's title up to this many bytes; the program keeps it whole.
inline constexpr std::size_t kMaxTitle = 16 * 1024;
inline std::string TitleForDesktop(const std::string& text) { return text.substr(0, kMaxTitle); }
// What one program may have: windows (the library refuses to make more; the desktop drops a
// program that says it made more top-level ones), and bytes of top-level titles that the desktop
// keeps (past them, it keeps a title cut to what is left).
inline constexpr std::size_t kMaxWindowsPerProgram = 16384;
inline constexpr std::size_t kMaxTitleBytesPerProgram = 1024 * 1024;

// A window handle's top bits name the client that owns it; the desktop gives each client its slot.
inline constexpr int kSlotShift = 20;
inline constexpr std::uint32_t kMaxSlot = 4095;
inline std::uint32_t SlotOf(std::uint32_t hwnd) { return hwnd >> kSlotShift; }

struct FrameHeader {
    std::uint32_t size; // payload bytes
    std::uint16_t type;
    std::uint16_t reserved; // zero
};

enum class PeerKind : std::uint16_t { App = 1, Tool = 2 };

// Request status in replies.
enum Status : std::uint8_t { kOk = 0, kNotFound = 1, kTimedOut = 2, kRefused = 3, kTooLarge = 4 };

struct WindowInfo {
    std::uint32_t hwnd, pid, style;
    std::string class_name;
    std::uint8_t visible, active;
    std::int32_t x, y, cx, cy;
    std::string title;
    template <class V> void Fields(V& v) { v(hwnd, pid, style, class_name, visible, active, x, y, cx, cy, title); }
};

struct TreeNode {
    std::uint32_t hwnd, parent, style;
    std::string class_name;
    std::uint16_t id;
    std::int32_t x, y, cx, cy;
    std::uint8_t visible, enabled, checked; // checked: 0, 1, 2 (indeterminate); 0xFF when not a button
    std::string text;
    template <class V> void Fields(V& v) { v(hwnd, parent, style, class_name, id, x, y, cx, cy, visible, enabled, checked, text); }
};

struct HookInfo {
    static constexpr std::size_t kMaxCount = kMaxHooks;
    std::uint32_t id, pid;
    std::string module, entry;
    template <class V> void Fields(V& v) { v(id, pid, module, entry); }
};

// ---- Either way ----

// Carries a memory file, sealed against every change, holding one frame (header and payload) of
// size bytes: a message too large for a frame of its own, at most kMaxBulk.
struct Bulk {
    static constexpr std::uint16_t kType = 60;
    static constexpr bool kCarriesFd = true;
    std::uint32_t size;
    template <class V> void Fields(V& v) { v(size); }
};

// The desktop's only answer to a peer it cannot serve (no descriptor or slot left), before it
// closes the connection.
struct Refused {
    static constexpr std::uint16_t kType = 61;
    std::string reason;
    template <class V> void Fields(V& v) { v(reason); }
};

// ---- Client to desktop: every peer ----

// First message of every connection.
struct Hello {
    static constexpr std::uint16_t kType = 1;
    std::uint16_t version, kind;
    template <class V> void Fields(V& v) { v(version, kind); }
};

// The clipboard: one text, the desktop's, which every program and tool sets and reads, and which
// outlives whoever set it; beside it the primary selection, the text that was selected last in an
// edit field, which a middle click pastes. A text holds no zero byte; its size is bounded so that
// its answer always fits the largest message.
inline constexpr std::size_t kMaxClipboard = kMaxBulk - 4096;
enum Selection : std::uint8_t { kClipboard = 0, kPrimary = 1 };

// Answered with Done when req is not 0: kTooLarge for a text over kMaxClipboard, kRefused for one
// with a zero byte; the selection is then as it was.
struct SetClipboard {
    static constexpr std::uint16_t kType = 31;
    std::uint32_t req;
    std::string text;
    std::uint8_t selection = kClipboard;
    template <class V> void Fields(V& v) { v(req, text, selection); }
};

// Answered with Text: the selection's text, empty when nothing was ever set. With a display it
// may be another program's of the session: kTimedOut when that program did not give it in time,
// kRefused when it would not, kTooLarge when it is over kMaxClipboard.
struct QueryClipboard {
    static constexpr std::uint16_t kType = 32;
    std::uint32_t req;
    std::uint8_t selection = kClipboard;
    template <class V> void Fields(V& v) { v(req, selection); }
};

// ---- Application (a PM process) to desktop ----

// A top-level window exists; positions are the platform's: lower-left corner, y up, in pixels.
// owner is a top-level window of the same client (0: none); a popup (a pull-down menu, a list)
// never takes activation; WS_DISABLED in style says it starts disabled.
struct TopCreate {
    static constexpr std::uint16_t kType = 2;
    std::uint32_t hwnd, style, owner;
    std::uint8_t popup;
    std::int32_t x, y, cx, cy;
    std::string class_name, title;
    template <class V> void Fields(V& v) { v(hwnd, style, owner, popup, x, y, cx, cy, class_name, title); }
};

// Its place, size and visibility changed; raise brings it to the top of the z-order.
struct TopUpdate {
    static constexpr std::uint16_t kType = 3;
    std::uint32_t hwnd;
    std::int32_t x, y, cx, cy;
    std::uint8_t visible, raise;
    template <class V> void Fields(V& v) { v(hwnd, x, y, cx, cy, visible, raise); }
};

struct TopTitle {
    static constexpr std::uint16_t kType = 4;
    std::uint32_t hwnd;
    std::string title;
    template <class V> void Fields(V& v) { v(hwnd, title); }
};

struct TopDestroy {
    static constexpr std::uint16_t kType = 5;
    std::uint32_t hwnd;
    template <class V> void Fields(V& v) { v(hwnd); }
};

// Carries a sealed memfd (F_SEAL_SHRINK): the window's pixels, xRGB32, top row first.
struct TopBuffer {
    static constexpr std::uint16_t kType = 6;
    static constexpr bool kCarriesFd = true;
    std::uint32_t hwnd, width, height, stride;
    template <class V> void Fields(V& v) { v(hwnd, width, height, stride); }
};

// The client finished painting this rectangle of the buffer (top-left origin).
struct TopCommit {
    static constexpr std::uint16_t kType = 7;
    std::uint32_t hwnd;
    std::int32_t x, y, cx, cy;
    template <class V> void Fields(V& v) { v(hwnd, x, y, cx, cy); }
};

// The keyboard focus moved to hwnd (0: none) inside top-level window top.
struct SetFocus {
    static constexpr std::uint16_t kType = 8;
    std::uint32_t hwnd, top;
    template <class V> void Fields(V& v) { v(hwnd, top); }
};

// Child window hwnd of top-level window top, which has had the focus, is destroyed: the desktop
// never gives the focus to it again.
struct ChildDestroy {
    static constexpr std::uint16_t kType = 19;
    std::uint32_t hwnd, top;
    template <class V> void Fields(V& v) { v(hwnd, top); }
};

struct SetActive {
    static constexpr std::uint16_t kType = 9;
    std::uint32_t top;
    template <class V> void Fields(V& v) { v(top); }
};

// Its owner or enabled state changed.
struct TopState {
    static constexpr std::uint16_t kType = 16;
    std::uint32_t hwnd, owner;
    std::uint8_t enabled;
    template <class V> void Fields(V& v) { v(hwnd, owner, enabled); }
};

// While top-level window hwnd is shown and on is 1, it is system modal: only it and the windows
// it owns take input, activation and the focus, and they stay above every other window. The
// latest such window holds it; it ends with on 0 or with the window.
struct SetSysModal {
    static constexpr std::uint16_t kType = 14;
    std::uint32_t hwnd;
    std::uint8_t on;
    template <class V> void Fields(V& v) { v(hwnd, on); }
};

// Window hwnd of top-level window top takes every pointer event, wherever the pointer is, until
// it releases the capture (hwnd 0).
struct SetCapture {
    static constexpr std::uint16_t kType = 17;
    std::uint32_t hwnd, top;
    template <class V> void Fields(V& v) { v(hwnd, top); }
};

// The frame hwnd follows the pointer while the button that was last pressed on it stays down:
// moved (edges 0) or sized by the edges given (1 left, 2 right, 4 bottom, 8 top), never smaller
// than min_cx by min_cy. The desktop places it with PlaceTop from the press on, so that no motion
// is lost while this message travels. press_x, press_y is where the press that is answered fell in
// the frame: an answer to an older press, come late, meets a later press at another point, and
// the desktop lets it go.
struct TrackFrame {
    static constexpr std::uint16_t kType = 18;
    std::uint32_t hwnd;
    std::uint8_t edges;
    std::int32_t min_cx, min_cy;
    std::int32_t press_x, press_y;
    template <class V> void Fields(V& v) { v(hwnd, edges, min_cx, min_cy, press_x, press_y); }
};

// Top-level frame hwnd took a shape of its own: 0 normal, 1 minimised, 2 maximised. A seamless
// desktop asks the session's window manager for it, and tells the frame only of what differs.
struct TopShape {
    static constexpr std::uint16_t kType = 33;
    std::uint32_t hwnd;
    std::uint8_t shape;
    template <class V> void Fields(V& v) { v(hwnd, shape); }
};

// The pointer's shape, a system pointer id (SPTR_*), while it is over this program's windows.
struct SetPointer {
    static constexpr std::uint16_t kType = 13;
    std::uint16_t shape;
    template <class V> void Fields(V& v) { v(shape); }
};

// A system input hook, named by module and exported entry so that every client can load it.
// Answered with Done when req is not 0: kRefused when the program holds kMaxHooksPerProgram
// hooks already or the chain holds kMaxHooks.
struct SetHook {
    static constexpr std::uint16_t kType = 10;
    std::uint32_t req;
    std::string module, entry;
    template <class V> void Fields(V& v) { v(req, module, entry); }
};

struct ReleaseHook {
    static constexpr std::uint16_t kType = 11;
    std::string module, entry;
    template <class V> void Fields(V& v) { v(module, entry); }
};

// A message posted to a window of another process; the desktop relays it to the owner.
struct PostTo {
    static constexpr std::uint16_t kType = 12;
    std::uint32_t hwnd;
    std::uint16_t msg;
    std::uint64_t mp1, mp2;
    template <class V> void Fields(V& v) { v(hwnd, msg, mp1, mp2); }
};

// ---- Tool (pmctl) to desktop; req 0 asks for no answer ----

struct ListWindows {
    static constexpr std::uint16_t kType = 20;
    std::uint32_t req;
    template <class V> void Fields(V& v) { v(req); }
};

// without_contents 1: each window with its own text, not an edit field's content, so that the
// tree is read at once from the program's windows and never asks the window's thread.
struct QueryTree {
    static constexpr std::uint16_t kType = 21;
    std::uint32_t req, hwnd;
    std::uint8_t without_contents;
    template <class V> void Fields(V& v) { v(req, hwnd, without_contents); }
};

// The text of hwnd, or of its descendant with that id when has_id.
struct QueryText {
    static constexpr std::uint16_t kType = 22;
    std::uint32_t req, hwnd;
    std::uint16_t id;
    std::uint8_t has_id;
    template <class V> void Fields(V& v) { v(req, hwnd, id, has_id); }
};

// One WM_CHAR: to 0 means the focus window; fs, repeat, scan are mp1's fields, ch and vk mp2's.
struct InjectKey {
    static constexpr std::uint16_t kType = 23;
    std::uint32_t req, to;
    std::uint16_t fs;
    std::uint8_t repeat, scan;
    std::uint16_t ch, vk;
    template <class V> void Fields(V& v) { v(req, to, fs, repeat, scan, ch, vk); }
};

// A pointer event (WM_MOUSEMOVE or WM_BUTTONn...) at x, y: screen coordinates when to is 0,
// otherwise relative to window to's lower-left corner.
struct InjectPointer {
    static constexpr std::uint16_t kType = 24;
    std::uint32_t req, to;
    std::uint16_t msg;
    std::int32_t x, y;
    template <class V> void Fields(V& v) { v(req, to, msg, x, y); }
};

struct Activate {
    static constexpr std::uint16_t kType = 25;
    std::uint32_t req, hwnd;
    template <class V> void Fields(V& v) { v(req, hwnd); }
};

// flags are SWP_MOVE / SWP_SIZE.
struct MoveSize {
    static constexpr std::uint16_t kType = 26;
    std::uint32_t req, hwnd;
    std::uint16_t flags;
    std::int32_t x, y, cx, cy;
    template <class V> void Fields(V& v) { v(req, hwnd, flags, x, y, cx, cy); }
};

struct Screenshot {
    static constexpr std::uint16_t kType = 27;
    std::uint32_t req;
    template <class V> void Fields(V& v) { v(req); }
};

// The system menu's Close of a frame: WM_SYSCOMMAND SC_CLOSE.
struct Close {
    static constexpr std::uint16_t kType = 30;
    std::uint32_t req, hwnd;
    template <class V> void Fields(V& v) { v(req, hwnd); }
};

struct QueryHooks {
    static constexpr std::uint16_t kType = 28;
    std::uint32_t req;
    template <class V> void Fields(V& v) { v(req); }
};

// A path through menus: the action bar and as many submenus as menus nest (32 levels), bounded
// before anything is made of it, as an empty text takes 4 bytes on the wire and 32 in memory.
struct ItemText {
    static constexpr std::size_t kMaxCount = 64;
    std::string text;
    template <class V> void Fields(V& v) { v(text); }
};

// Chooses a menu item of window hwnd (a frame, or a menu) as a user would, by the texts of the items
// on its way, without "~". Answered with Done: kNotFound for a missing item, kRefused for a disabled one.
struct ChooseMenu {
    static constexpr std::uint16_t kType = 29;
    std::uint32_t req, hwnd;
    std::vector<ItemText> path;
    template <class V> void Fields(V& v) { v(req, hwnd, path); }
};

// ---- Desktop to application ----

struct Welcome {
    static constexpr std::uint16_t kType = 40;
    std::uint32_t slot;
    std::int32_t screen_cx, screen_cy;
    template <class V> void Fields(V& v) { v(slot, screen_cx, screen_cy); }
};

// The whole system hook chain, first called first; sent on every change.
struct HookChain {
    static constexpr std::uint16_t kType = 41;
    std::vector<HookInfo> hooks;
    template <class V> void Fields(V& v) { v(hooks); }
};

// An input message for window hwnd; pointer positions are relative to hwnd's lower-left corner.
struct Input {
    static constexpr std::uint16_t kType = 42;
    std::uint32_t hwnd;
    std::uint16_t msg;
    std::uint64_t mp1, mp2;
    std::uint32_t time;
    std::int32_t x, y;
    template <class V> void Fields(V& v) { v(hwnd, msg, mp1, mp2, time, x, y); }
};

struct FocusChange {
    static constexpr std::uint16_t kType = 43;
    std::uint32_t hwnd, other;
    std::uint8_t gained;
    template <class V> void Fields(V& v) { v(hwnd, other, gained); }
};

struct ActiveChange {
    static constexpr std::uint16_t kType = 44;
    std::uint32_t top;
    std::uint8_t active;
    template <class V> void Fields(V& v) { v(top, active); }
};

struct DoSetPos {
    static constexpr std::uint16_t kType = 45;
    std::uint32_t req, hwnd;
    std::uint16_t flags;
    std::int32_t x, y, cx, cy;
    template <class V> void Fields(V& v) { v(req, hwnd, flags, x, y, cx, cy); }
};

struct DoQueryTree {
    static constexpr std::uint16_t kType = 46;
    std::uint32_t req, hwnd;
    std::uint8_t without_contents; // as QueryTree's
    template <class V> void Fields(V& v) { v(req, hwnd, without_contents); }
};

struct DoQueryText {
    static constexpr std::uint16_t kType = 47;
    std::uint32_t req, hwnd;
    std::uint16_t id;
    std::uint8_t has_id;
    template <class V> void Fields(V& v) { v(req, hwnd, id, has_id); }
};

struct Posted {
    static constexpr std::uint16_t kType = 48;
    std::uint32_t hwnd;
    std::uint16_t msg;
    std::uint64_t mp1, mp2;
    template <class V> void Fields(V& v) { v(hwnd, msg, mp1, mp2); }
};

// ChooseMenu, forwarded to the window's owner, which answers with Done.
struct DoChooseMenu {
    static constexpr std::uint16_t kType = 39;
    std::uint32_t req, hwnd;
    std::vector<ItemText> path;
    template <class V> void Fields(V& v) { v(req, hwnd, path); }
};

// Another client took the pointer capture that hwnd held.
struct CaptureLost {
    static constexpr std::uint16_t kType = 49;
    std::uint32_t hwnd;
    template <class V> void Fields(V& v) { v(hwnd); }
};

// Answered with Done: kRefused when hwnd is no frame.
struct DoClose {
    static constexpr std::uint16_t kType = 56;
    std::uint32_t req, hwnd;
    template <class V> void Fields(V& v) { v(req, hwnd); }
};

// The desktop places a top-level window: a frame with FS_SHELLPOSITION where the cascade puts it
// (unless its program placed it first), a frame being moved or sized by the pointer, or, on a
// seamless desktop, where the session's window manager put its host window. The program applies
// a track and a host place as they come.
struct PlaceTop {
    static constexpr std::uint16_t kType = 57;
    enum Reason : std::uint8_t { kShell = 0, kTrack = 1, kHost = 2 };
    std::uint32_t hwnd;
    std::uint8_t reason;
    std::int32_t x, y, cx, cy;
    template <class V> void Fields(V& v) { v(hwnd, reason, x, y, cx, cy); }
};

// The user switched to top-level window hwnd from the keyboard or the window list: a minimised
// frame is restored, as its system menu's Restore does.
struct SwitchedTo {
    static constexpr std::uint16_t kType = 58;
    std::uint32_t hwnd;
    template <class V> void Fields(V& v) { v(hwnd); }
};

// The session's window manager minimised, maximised, restored or closed top-level window hwnd (a
// seamless desktop): the window hears WM_SYSCOMMAND command from source, sent on its thread in
// the order of the desktop's other messages, so that a place the window manager gave after the
// shape (PlaceTop::kHost) comes after the frame took the shape.
struct SystemCommand {
    static constexpr std::uint16_t kType = 72;
    std::uint32_t hwnd;
    std::uint16_t command, source;
    template <class V> void Fields(V& v) { v(hwnd, command, source); }
};

// The desktop closes as the platform shuts down: every message queue of the program gets WM_QUIT,
// and so does each queue it makes from then on, so that it leaves its loops and ends as it always
// does. The desktop ends once every program has let go of it, or after a grace period.
struct Shutdown {
    static constexpr std::uint16_t kType = 59;
    template <class V> void Fields(V& v) { v(); }
};

// The screen took a new size, as a display takes a new resolution: the system values follow, and
// the program posts WM_SYSVALUECHANGED to each of its top-level windows but popups.
struct ScreenSize {
    static constexpr std::uint16_t kType = 70;
    std::int32_t cx, cy;
    template <class V> void Fields(V& v) { v(cx, cy); }
};

// A key of another program of the session, which that program has already: an input message of no
// window (WM_CHAR, mp1 and mp2 as for the same key on the desktop), for the system hooks that this
// program set alone. Sent only to programs with a hook in the chain; pointer at x, y of the screen.
struct SessionKey {
    static constexpr std::uint16_t kType = 71;
    std::uint16_t msg;
    std::uint64_t mp1, mp2;
    std::uint32_t time;
    std::int32_t x, y;
    template <class V> void Fields(V& v) { v(msg, mp1, mp2, time, x, y); }
};

// ---- Desktop to tool ----

struct WindowList {
    static constexpr std::uint16_t kType = 50;
    std::uint32_t req;
    std::uint8_t status;
    std::vector<WindowInfo> windows; // top of the z-order first
    template <class V> void Fields(V& v) { v(req, status, windows); }
};

// The answers below also travel from a program to the desktop, which forwards them to the tool
// that asked under the tool's own request number: Tree answers DoQueryTree, Text DoQueryText,
// Done DoSetPos and DoChooseMenu. Text and Done also answer every peer's SetClipboard and
// QueryClipboard.
struct Tree {
    static constexpr std::uint16_t kType = 51;
    std::uint32_t req;
    std::uint8_t status;
    std::vector<TreeNode> nodes; // the window first, then its descendants, each after its parent
    template <class V> void Fields(V& v) { v(req, status, nodes); }
};

struct Text {
    static constexpr std::uint16_t kType = 52;
    std::uint32_t req;
    std::uint8_t status;
    std::string text;
    template <class V> void Fields(V& v) { v(req, status, text); }
};

struct Done {
    static constexpr std::uint16_t kType = 53;
    std::uint32_t req;
    std::uint8_t status;
    template <class V> void Fields(V& v) { v(req, status); }
};

// Carries a memfd with the whole screen, xRGB32, top row first.
struct Image {
    static constexpr std::uint16_t kType = 54;
    static constexpr bool kCarriesFd = true;
    std::uint32_t req, width, height, stride;
    template <class V> void Fields(V& v) { v(req, width, height, stride); }
};

// Which keys of the session's other programs the hooks hear (pmdesk --host-keys).
enum HostKeys : std::uint8_t { kHostKeysOff = 0, kHostKeysKeys = 1, kHostKeysAll = 2 };

struct Hooks {
    static constexpr std::uint16_t kType = 55;
    std::uint32_t req;
    std::vector<HookInfo> hooks;
    std::uint8_t host_keys = kHostKeysKeys;
    template <class V> void Fields(V& v) { v(req, hooks, host_keys); }
};

// ---- The directions ----

// What programs and tools send the desktop. A program also answers there the tools' requests
// that the desktop forwards to it (Tree, Text, Done).
using ToDesktop = std::variant<Bulk, Hello, SetClipboard, QueryClipboard, TopCreate, TopUpdate, TopTitle, TopDestroy,
                               TopBuffer, TopCommit, SetFocus, ChildDestroy, SetActive, TopState, SetSysModal,
                               SetCapture, TrackFrame, TopShape, SetPointer, SetHook, ReleaseHook, PostTo, Tree, Text,
                               Done, ListWindows, QueryTree, QueryText, InjectKey, InjectPointer, Activate, MoveSize,
                               Screenshot, Close, QueryHooks, ChooseMenu>;

// What the desktop sends every peer: the answers to what a tool asks, which a program may ask too,
// and the refusal of a peer it cannot serve; More are the messages for one kind of peer alone.
template <class... More>
using FromDesktop = std::variant<Bulk, Refused, WindowList, Tree, Text, Done, Image, Hooks, More...>;

// What the desktop sends tools.
using ToTool = FromDesktop<>;

// What the desktop sends programs: the same, and what happens to their windows and input.
using ToProgram = FromDesktop<Welcome, HookChain, Input, FocusChange, ActiveChange, DoSetPos, DoQueryTree, DoQueryText,
                              DoChooseMenu, Posted, CaptureLost, DoClose, PlaceTop, SwitchedTo, SystemCommand, Shutdown,
                              ScreenSize, SessionKey>;

// Whether a message carries one file descriptor.
template <class T> constexpr bool CarriesFd()
{
    if constexpr (requires { T::kCarriesFd; })
        return T::kCarriesFd;
    else
        return false;
}

template <class... T> bool CarriesFd(const std::variant<T...>& m)
{
    return std::visit([](const auto& held) { return CarriesFd<std::decay_t<decltype(held)>>(); }, m);
}

} // namespace pm::protocol
