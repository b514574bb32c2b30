#include "presenter_seamless.h"

// Before Xlib, whose macros take some of its names.
#include "window_stack.h"

#include "code_page.h"
#include "sdl_keyboard.h"
#include "sdl_pointer_shapes.h"

#include <pm/win.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pm::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// How long a request to the window manager is waited for: what it says meanwhile may be older
// than the request, and is not taken as its user's change. A window manager that does something
// else (a place of its own choosing, a refusal) is believed after this.
constexpr auto kRequestTimeout = std::chrono::milliseconds(1000);

// EWMH's values.
constexpr long kStateRemove = 0, kStateAdd = 1;
constexpr long kSourceApplication = 1, kSourcePager = 2;
constexpr long kMoveResizeMove = 8;

// Host pixels scaled at a time on their way to the display.
constexpr int kBandPixels = 1 << 18;

// A place in the platform's coordinates: lower-left corner, y upward.
struct Place {
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const Place&) const = default;
};

template <typename T>
struct Asked {
    T value;
    Clock::time_point until;
};

// PMDESK_TRACE_HOST=1 says in the log what is asked of the window manager and what it did.
const bool kTrace = [] {
    const char* v = std::getenv("PMDESK_TRACE_HOST");
    return v && *v && std::strcmp(v, "0") != 0;
}();

template <typename... Args>
void Trace(const char* format, Args... args)
{
    if (kTrace) {
        std::fprintf(stderr, "pmdesk: host: ");
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
    }
}

int FloorDiv(int v, int by) { return v >= 0 ? v / by : -((-v + by - 1) / by); }

// The program's name as the system knows it, for WM_CLASS; printable ASCII only.
std::string ProgramName(std::uint32_t pid)
{
    std::string name;
    if (pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
    }
    name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return c < 0x21 || c > 0x7e; }),
               name.end());
    return name.empty() ? "pm" : name;
}

struct Host {
    std::uint32_t hwnd = 0;
    SDL_Window* sdl = nullptr;
    Window xid = 0;
    bool managed = true; // by the window manager; else override-redirect at its place
    bool mapped = false;
    Window parent = 0; // the window manager's frame, or the root window
    Place pm;          // the window's place in the stack at the last Follow
    HostShape stack_shape = HostShape::kNormal; // and its shape
    bool stack_moved = false; // the stack changed the place since it was last asked or told

    // The properties as last set.
    std::string title; // in the system code page
    Window transient_for = 0;
    Atom type = 0;
    bool skip_taskbar = false, modal = false, input = true;

    // What both sides hold, or what the desktop was told last.
    Place agreed;
    HostShape agreed_shape = HostShape::kNormal;
    // What the window manager said last; unknown again once something is asked of it.
    std::optional<Place> wm_place;
    std::optional<HostShape> wm_shape;
    bool wm_manages = false; // it has put WM_STATE on the window

    // What came and is read at the end of the pump: a ConfigureNotify, a change of state.
    bool place_dirty = false, place_in_root = false, state_dirty = false;
    int gx = 0, gy = 0, gw = 0, gh = 0;

    std::optional<Asked<Place>> asked_place;
    std::optional<Asked<HostShape>> asked_shape;
    bool activate_when_managed = false; // the activation asked waits for the window manager to take it

    const void* buffer = nullptr; // the pixels last shown, to see a new buffer
    std::uint32_t buffer_cx = 0, buffer_cy = 0;
};

class SeamlessPresenter : public Presenter {
public:
    SeamlessPresenter(SDL_Window* leader, Display* display, Window leader_window, Visual* visual, int scale)
        : keyboard_(display), leader_(leader), display_(display), scale_(scale), visual_(visual),
          gc_(XCreateGC(display, leader_window, 0, nullptr))
    {
        root_ = DefaultRootWindow(display_);
        int event = 0, error = 0;
        if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error))
            xi_opcode_ = -1;
        root_cx_ = DisplayWidth(display_, DefaultScreen(display_));
        root_cy_ = DisplayHeight(display_, DefaultScreen(display_));
        const char* names[] = {"WM_STATE",
                               "WM_CHANGE_STATE",
                               "WM_DELETE_WINDOW",
                               "WM_PROTOCOLS",
                               "_NET_WM_PING",
                               "_NET_WM_PID",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_SKIP_TASKBAR",
                               "_NET_WM_STATE_MODAL",
                               "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL",
                               "_NET_WM_WINDOW_TYPE_DIALOG",
                               "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                               "_NET_ACTIVE_WINDOW",
                               "_NET_CLIENT_LIST_STACKING",
                               "_NET_RESTACK_WINDOW",
                               "_NET_WM_MOVERESIZE",
                               "_NET_SUPPORTING_WM_CHECK"};
        static_assert(sizeof names / sizeof *names == kAtoms);
        XInternAtoms(display_, const_cast<char**>(names), kAtoms, False, atoms_);
        // The root window tells of a new size (RandR) and of the window manager's stacking.
        XWindowAttributes root;
        XGetWindowAttributes(display_, root_, &root);
        XSelectInput(display_, root_, root.your_event_mask | StructureNotifyMask | PropertyChangeMask);
        stacking_dirty_ = true;
        ReadWindowManager();

        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        // The pointer is read from the X events, which tell where it is beyond a window held by a
        // button; SDL's would stop at the window's edge.
        for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL})
            SDL_EventState(type, SDL_IGNORE);
        SDL_SetEventFilter(&SeamlessPresenter::Filter, this);
        SDL_StartTextInput();

        // The loop waits on one descriptor: the display's, and a timer for the requests that the
        // window manager has not answered.
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        wait_fd_ = epoll_create1(EPOLL_CLOEXEC);
        for (int fd : {ConnectionNumber(display_), timer_fd_}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(wait_fd_, EPOLL_CTL_ADD, fd, &ev);
        }
    }

    ~SeamlessPresenter() override
    {
        SDL_SetEventFilter(nullptr, nullptr);
        for (auto& [hwnd, host] : hosts_) {
            SDL_DestroyWindow(host->sdl);
        }
        pointer_shapes_.Free();
        XFreeGC(display_, gc_);
        SDL_DestroyWindow(leader_);
        SDL_Quit();
        ::close(wait_fd_);
        ::close(timer_fd_);
    }

    bool Seamless() const override { return true; }
    int InputFd() const override { return wait_fd_; }
    bool HasQueued() const override
    {
        return !screen_told_ || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ||
               XEventsQueued(display_, QueuedAlready) > 0;
    }
    bool ShowsXWindow(unsigned long window) const override { return by_x_.count(window) > 0; }

    void Pump(InputSink& sink) override
    {
        sink_ = &sink;
        if (!screen_told_) {
            screen_told_ = true;
            sink.OnScreenSize(root_cx_ / scale_, root_cy_ / scale_);
        }
        std::uint64_t expirations = 0;
        (void)!::read(timer_fd_, &expirations, sizeof expirations);
        SDL_Event e;
        while (SDL_PollEvent(&e))
            Deliver(e);
        keyboard_.EndOfInput(sink);
        Settle(sink);
        sink_ = nullptr;
    }

    // Nothing composes the whole screen: each window presents its own pixels.
    void Present(const std::uint8_t*, int, const std::vector<Rect>&) override {}

    // SDL shows its cursor in the host window under the pointer.
    void SetPointerShape(std::uint16_t shape) override { pointer_shapes_.Show(shape); }

    void Follow(const WindowStack& stack, const std::function<std::uint32_t(std::uint32_t slot)>& pid_of) override
    {
        stack_ = &stack;
        const auto now = Clock::now();
        for (auto it = hosts_.begin(); it != hosts_.end();) {
            if (stack.Find(it->first)) {
                ++it;
                continue;
            }
            Destroy(*it->second);
            it = hosts_.erase(it);
        }
        bool mapped_any = false;
        // Bottom first: an owner has its host before what it owns is made transient for it.
        const std::vector<std::uint32_t>& order = stack.order();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const TopWindow* w = stack.Find(*it);
            if (!w)
                continue;
            auto found = hosts_.find(w->hwnd);
            Host* h = found == hosts_.end() ? nullptr : found->second.get();
            // A window of no size shows nothing: no host window of one pixel in the task bar.
            if (!w->visible || w->cx <= 0 || w->cy <= 0) {
                if (h && h->mapped)
                    Withdraw(*h);
                continue;
            }
            if (!h && !(h = Create(*w, pid_of)))
                continue;
            const Place before = std::exchange(h->pm, PlaceOf(*w));
            SetProperties(*h, *w, stack);
            if (!h->mapped) {
                Map(*h, *w, now);
                mapped_any = true;
            } else if (!h->managed) {
                if (h->pm != h->agreed) {
                    h->agreed = h->pm;
                    MoveResize(*h, h->pm);
                }
            } else {
                FollowShape(*h, *w, now);
                FollowPlace(*h, *w, before, now);
            }
        }
        FollowActivation(stack, now);
        FollowOrder(stack, now, mapped_any);
        XFlush(display_);
        ArmTimer();
    }

    // The pixels go to the host window from the program's buffer itself: the desktop keeps no copy
    // of any window, however many and however large its programs make them.
    void PresentWindow(const TopWindow& w, const std::vector<Rect>& changed) override
    {
        auto found = hosts_.find(w.hwnd);
        if (found == hosts_.end() || !w.pixels.data())
            return;
        Host& h = *found->second;
        bool whole = false;
        if (h.buffer != w.pixels.data() || h.buffer_cx != w.pixels.width() || h.buffer_cy != w.pixels.height()) {
            // Past a smaller buffer the host shows its black background.
            if (w.pixels.width() < h.buffer_cx || w.pixels.height() < h.buffer_cy)
                XClearWindow(display_, h.xid);
            h.buffer = w.pixels.data();
            h.buffer_cx = w.pixels.width();
            h.buffer_cy = w.pixels.height();
            whole = true;
        }
        for (const Rect& r : whole ? std::vector<Rect>{Rect{0, 0, w.cx, w.cy}} : changed)
            Put(h, w, Intersect(r, Rect{0, 0, w.cx, w.cy}));
        XFlush(display_);
    }

    void BeginMoveResize(std::uint32_t hwnd, std::uint8_t edges) override
    {
        auto found = hosts_.find(hwnd);
        if (found == hosts_.end() || !found->second->managed || !found->second->mapped)
            return;
        // Only a press of the real pointer is handed over (pmctl's press has no pointer behind it:
        // the window manager would move the window until some later click).
        if (pressed_ != hwnd) {
            Trace("%x: no pointer held to move or size it with", hwnd);
            return;
        }
        Host& h = *found->second;
        // The window manager takes the pointer, which the press holds for the desktop until now.
        XUngrabPointer(display_, time_);
        const bool left = edges & 1, right = edges & 2, bottom = edges & 4, top = edges & 8;
        long direction = kMoveResizeMove;
        if (top)
            direction = left ? 0 : right ? 2 : 1;
        else if (bottom)
            direction = left ? 6 : right ? 4 : 5;
        else if (left)
            direction = 7;
        else if (right)
            direction = 3;
        SendToRoot(h.xid, atoms_[kNetMoveResize], press_root_x_, press_root_y_, direction, Button1, kSourceApplication);
        // What the window manager does now is its user's, and the release is its own.
        h.asked_place.reset();
        pressed_ = 0;
        XFlush(display_);
    }

private:
    enum AtomIndex {
        kWmState,
        kWmChangeState,
        kWmDeleteWindow,
        kWmProtocols,
        kNetWmPing,
        kNetWmPid,
        kNetWmName,
        kUtf8String,
        kNetWmState,
        kNetSkipTaskbar,
        kNetModal,
        kNetMaxVert,
        kNetMaxHorz,
        kNetType,
        kNetTypeNormal,
        kNetTypeDialog,
        kNetTypePopupMenu,
        kNetActiveWindow,
        kNetClientListStacking,
        kNetRestackWindow,
        kNetMoveResize,
        kNetSupportingWmCheck,
        kAtoms
    };

    static int SDLCALL Filter(void* self, SDL_Event* e)
    {
        auto* presenter = static_cast<SeamlessPresenter*>(self);
        // An X extension's event is of no use once SDL has freed its data.
        if (!presenter->sink_ && e->type == SDL_SYSWMEVENT && e->syswm.msg &&
            e->syswm.msg->subsystem == SDL_SYSWM_X11 && e->syswm.msg->msg.x11.event.type == GenericEvent)
            return 0;
        return presenter->Deliver(*e) ? 0 : 1;
    }

    Host* ByX(Window w)
    {
        auto it = by_x_.find(w);
        return it == by_x_.end() ? nullptr : it->second;
    }
    Host* BySdl(Uint32 id)
    {
        auto it = by_sdl_.find(id);
        return it == by_sdl_.end() ? nullptr : it->second;
    }

    // ---- Input, and what the window manager says ----

    bool Deliver(const SDL_Event& e)
    {
        if (!sink_)
            return false;
        InputSink& sink = *sink_;
        switch (e.type) {
        case SDL_QUIT:
            sink.OnQuit();
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                if (Host* h = BySdl(e.window.windowID); h && h->managed)
                    Trace("%x closed by the window manager", h->hwnd), sink.OnHostClose(h->hwnd);
            return true;
        case SDL_KEYDOWN:
            keyboard_.KeyDown(e.key, sink);
            return true;
        case SDL_KEYUP:
            keyboard_.KeyUp(e.key, sink);
            return true;
        case SDL_TEXTINPUT:
            keyboard_.Text(e.text.text, sink);
            return true;
        case SDL_KEYMAPCHANGED:
            keyboard_.KeymapChanged();
            return true;
        case SDL_SYSWMEVENT:
            if (const SDL_SysWMmsg* msg = e.syswm.msg; msg && msg->subsystem == SDL_SYSWM_X11) {
                keyboard_.FollowX(msg->msg.x11.event);
                OnX(msg->msg.x11.event, sink);
            }
            return true;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return true;
        default:
            return false;
        }
    }

    void OnX(const XEvent& e, InputSink& sink)
    {
        switch (e.type) {
        case KeyPress:
        case KeyRelease: time_ = e.xkey.time; return;
        case MotionNotify:
            time_ = e.xmotion.time;
            if (Host* h = ByX(e.xmotion.window))
                Pointer(*h, WM_MOUSEMOVE, e.xmotion.x, e.xmotion.y, sink);
            return;
        case ButtonPress:
        case ButtonRelease:
            time_ = e.xbutton.time;
            if (Host* h = ByX(e.xbutton.window))
                Button(*h, e.type == ButtonPress, e.xbutton.button, e.xbutton.x, e.xbutton.y, e.xbutton.x_root,
                       e.xbutton.y_root, sink);
            return;
        case GenericEvent: {
            // Where SDL selected the pointer through XInput 2, the core events do not come. The
            // event's data is there only while SDL hands the event over.
            const XGenericEventCookie& cookie = e.xcookie;
            if (cookie.extension != xi_opcode_ || !cookie.data ||
                (cookie.evtype != XI_Motion && cookie.evtype != XI_ButtonPress && cookie.evtype != XI_ButtonRelease))
                return;
            const auto* d = static_cast<const XIDeviceEvent*>(cookie.data);
            time_ = d->time;
            Host* h = ByX(d->event);
            if (!h)
                return;
            const int x = static_cast<int>(std::floor(d->event_x)), y = static_cast<int>(std::floor(d->event_y));
            if (cookie.evtype == XI_Motion)
                Pointer(*h, WM_MOUSEMOVE, x, y, sink);
            else
                Button(*h, cookie.evtype == XI_ButtonPress, static_cast<unsigned>(d->detail), x, y,
                       static_cast<int>(d->root_x), static_cast<int>(d->root_y), sink);
            return;
        }
        case Expose:
            // What the window's program painted last, from its buffer as it is now.
            if (Host* h = ByX(e.xexpose.window); h && stack_)
                if (const TopWindow* w = stack_->Find(h->hwnd); w && w->pixels.data()) {
                    const int x = e.xexpose.x / scale_, y = e.xexpose.y / scale_;
                    Put(*h, *w,
                        Rect{x, y, (e.xexpose.x + e.xexpose.width + scale_ - 1) / scale_ - x,
                             (e.xexpose.y + e.xexpose.height + scale_ - 1) / scale_ - y});
                }
            return;
        case ConfigureNotify:
            if (e.xconfigure.window == root_) {
                if (e.xconfigure.width != root_cx_ || e.xconfigure.height != root_cy_) {
                    root_cx_ = e.xconfigure.width;
                    root_cy_ = e.xconfigure.height;
                    sink.OnScreenSize(root_cx_ / scale_, root_cy_ / scale_);
                }
            } else if (Host* h = ByX(e.xconfigure.window); h && h->managed && h->mapped) {
                h->place_dirty = true;
                // A window manager's own notice gives root coordinates; the server's, the parent's.
                h->place_in_root = e.xconfigure.send_event || h->parent == root_;
                h->gx = e.xconfigure.x;
                h->gy = e.xconfigure.y;
                h->gw = e.xconfigure.width;
                h->gh = e.xconfigure.height;
                dirty_.insert(h->hwnd);
            }
            return;
        case ReparentNotify:
            if (Host* h = ByX(e.xreparent.window))
                h->parent = e.xreparent.parent;
            return;
        case PropertyNotify:
            time_ = e.xproperty.time;
            if (e.xproperty.window == root_) {
                if (e.xproperty.atom == atoms_[kNetClientListStacking])
                    stacking_dirty_ = true;
                else if (e.xproperty.atom == atoms_[kNetSupportingWmCheck])
                    ReadWindowManager();
            } else if (Host* h = ByX(e.xproperty.window);
                       h && h->managed && (e.xproperty.atom == atoms_[kWmState] || e.xproperty.atom == atoms_[kNetWmState])) {
                h->state_dirty = true;
                dirty_.insert(h->hwnd);
            }
            return;
        case FocusIn:
        case FocusOut: {
            // The Alt that the window manager's Alt+Tab took comes up in no frame's action bar.
            keyboard_.FocusMoved();
            Trace("focus %s %lx mode %d detail %d", e.type == FocusIn ? "in" : "out", e.xfocus.window, e.xfocus.mode, e.xfocus.detail);
            // A keyboard grab (the window manager's Alt+Tab) moves no focus.
            if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab || e.xfocus.detail == NotifyPointer ||
                e.xfocus.detail == NotifyInferior)
                return;
            Host* h = ByX(e.xfocus.window);
            if (!h || !h->managed)
                return;
            if (e.type == FocusIn)
                focused_ = h->hwnd;
            else if (focused_ == h->hwnd)
                focused_ = 0;
            focus_dirty_ = true;
            return;
        }
        default: return;
        }
    }

    void Button(const Host& h, bool down, unsigned b, int x, int y, int root_x, int root_y, InputSink& sink)
    {
        if (b == Button1 && down) {
            press_root_x_ = root_x;
            press_root_y_ = root_y;
            pressed_ = h.hwnd;
        } else if (b == Button1) {
            pressed_ = 0;
        }
        if (b == Button4 || b == Button5) { // the wheel: a press for each notch
            if (down)
                sink.OnWheel(h.pm.x + FloorDiv(x, scale_), h.pm.y + h.pm.cy - 1 - FloorDiv(y, scale_),
                             b == Button4 ? -1 : 1);
            return;
        }
        const int button = b == Button1 ? 0 : b == Button3 ? 1 : b == Button2 ? 2 : -1;
        if (button >= 0)
            Pointer(h, static_cast<std::uint16_t>(WM_BUTTON1DOWN + button * 3 + (down ? 0 : 1)), x, y, sink);
    }

    // Rectangle r of the window's buffer on its host, each pixel as scale x scale; scaled a band of
    // rows at a time, so that what is held meanwhile stays small whatever the rectangle.
    void Put(const Host& h, const TopWindow& w, const Rect& r)
    {
        const PixelMap& pixels = w.pixels;
        const Rect in = Intersect(
            r, Rect{0, 0, static_cast<std::int32_t>(pixels.width()), static_cast<std::int32_t>(pixels.height())});
        if (in.empty())
            return;
        const auto put = [&](const std::uint8_t* data, int cx, int cy, int stride, int from_x, int from_y, int to_x,
                             int to_y, int put_cx, int put_cy) {
            XImage* image = XCreateImage(display_, visual_, 24, ZPixmap, 0,
                                         const_cast<char*>(reinterpret_cast<const char*>(data)),
                                         static_cast<unsigned>(cx), static_cast<unsigned>(cy), 32, stride);
            if (!image)
                return;
            XPutImage(display_, h.xid, gc_, image, from_x, from_y, to_x, to_y, static_cast<unsigned>(put_cx),
                      static_cast<unsigned>(put_cy));
            image->data = nullptr; // the buffer is not the image's to free
            XDestroyImage(image);
        };
        if (scale_ == 1) {
            put(pixels.data(), static_cast<int>(pixels.width()), static_cast<int>(pixels.height()),
                static_cast<int>(pixels.stride()), in.x, in.y, in.x, in.y, in.cx, in.cy);
            return;
        }
        const int out_cx = in.cx * scale_;
        const int rows = std::max(1, kBandPixels / (out_cx * scale_)); // of the buffer, each band
        band_.resize(static_cast<std::size_t>(out_cx) * rows * scale_);
        for (int y0 = in.y; y0 < in.y + in.cy; y0 += rows) {
            const int n = std::min(rows, in.y + in.cy - y0);
            for (int sy = 0; sy < n; ++sy) {
                const auto* from = reinterpret_cast<const std::uint32_t*>(
                                       pixels.data() + static_cast<std::size_t>(y0 + sy) * pixels.stride()) +
                                   in.x;
                std::uint32_t* row = band_.data() + static_cast<std::size_t>(sy) * scale_ * out_cx;
                std::uint32_t* to = row;
                for (int x = 0; x < in.cx; ++x)
                    for (int k = 0; k < scale_; ++k)
                        *to++ = from[x];
                for (int k = 1; k < scale_; ++k)
                    std::memcpy(row + static_cast<std::size_t>(k) * out_cx, row, static_cast<std::size_t>(out_cx) * 4);
            }
            put(reinterpret_cast<const std::uint8_t*>(band_.data()), out_cx, n * scale_, out_cx * 4, 0, 0,
                in.x * scale_, y0 * scale_, out_cx, n * scale_);
        }
    }

    // A pointer event at a host's pixel: the screen's point in the window as the stack has it.
    void Pointer(const Host& h, std::uint16_t msg, int x, int y, InputSink& sink)
    {
        sink.OnPointer(msg, h.pm.x + FloorDiv(x, scale_), h.pm.y + h.pm.cy - 1 - FloorDiv(y, scale_));
    }

    // What came in this pump is read once per window, and told when no request waits for it.
    void Settle(InputSink& sink)
    {
        const auto now = Clock::now();
        for (std::uint32_t hwnd : dirty_) {
            auto found = hosts_.find(hwnd);
            if (found == hosts_.end())
                continue;
            Host& h = *found->second;
            if (h.state_dirty) {
                h.state_dirty = false;
                ReadState(h);
            }
            if (h.place_dirty) {
                h.place_dirty = false;
                int x = h.gx, y = h.gy;
                Window child = 0;
                if (!h.place_in_root)
                    XTranslateCoordinates(display_, h.xid, root_, 0, 0, &x, &y, &child);
                h.wm_place = FromHost(x, y, h.gw, h.gh);
            }
            pending_.insert(hwnd);
        }
        dirty_.clear();
        for (auto it = pending_.begin(); it != pending_.end();) {
            auto found = hosts_.find(*it);
            if (found == hosts_.end() || !SettleHost(*found->second, now, sink))
                it = pending_.erase(it);
            else
                ++it;
        }
        // Activation: the window manager's focus, once what was asked of it came or was given up.
        bool gave_up = false;
        if (asked_active_ && focus_dirty_ && focused_ == asked_active_->value)
            asked_active_.reset();
        else if (asked_active_ && now >= asked_active_->until)
            asked_active_.reset(), gave_up = true;
        if (!asked_active_ && focused_ && focused_ != agreed_active_ && (focus_dirty_ || gave_up)) {
            agreed_active_ = focused_;
            stack_active_ = 0;
            Trace("%x activated by the window manager", focused_);
            sink.OnHostActivated(focused_);
        }
        focus_dirty_ = false;
        // Stacking: the window manager's order of the managed windows.
        if (stacking_dirty_) {
            stacking_dirty_ = false;
            ReadStacking();
            order_fresh_ = true;
            RaiseOverrideRedirect();
        }
        if (asked_order_ && order_fresh_ && SameOrder(wm_order_, asked_order_->value))
            asked_order_.reset();
        else if (asked_order_ && now >= asked_order_->until)
            asked_order_.reset(), order_fresh_ = true; // the order as it is now is the truth
        if (!asked_order_ && !asked_active_ && order_fresh_) {
            order_fresh_ = false;
            if (!wm_order_.empty() && !SameOrder(wm_order_, agreed_order_)) {
                agreed_order_ = wm_order_;
                Trace("the window manager's order: %zu windows, %x on top", wm_order_.size(), wm_order_.front());
                sink.OnHostOrder(wm_order_);
            }
        }
        XFlush(display_);
        ArmTimer();
    }

    // Confirms or gives up the host's requests and tells the desktop what the window manager did
    // that is not one of them; true while a request waits.
    bool SettleHost(Host& h, Clock::time_point now, InputSink& sink)
    {
        if (h.asked_shape && ((h.wm_shape && *h.wm_shape == h.asked_shape->value) || now >= h.asked_shape->until)) {
            Trace("%x: shape %s", h.hwnd, now >= h.asked_shape->until ? "not confirmed" : "confirmed");
            h.asked_shape.reset();
        }
        if (h.asked_place && ((h.wm_place && *h.wm_place == h.asked_place->value) || now >= h.asked_place->until)) {
            Trace("%x: place %s", h.hwnd, now >= h.asked_place->until ? "not confirmed" : "confirmed");
            h.asked_place.reset();
        }
        if (!h.asked_shape && h.wm_shape && *h.wm_shape != h.agreed_shape) {
            h.agreed_shape = *h.wm_shape;
            Trace("%x shaped %d by the window manager", h.hwnd, static_cast<int>(h.agreed_shape));
            sink.OnHostShape(h.hwnd, h.agreed_shape);
        }
        if (!h.asked_shape && !h.asked_place && h.wm_place && *h.wm_place != h.agreed) {
            h.agreed = *h.wm_place;
            h.stack_moved = false;
            Trace("%x placed by the window manager: %d,%d %dx%d", h.hwnd, h.agreed.x, h.agreed.y, h.agreed.cx, h.agreed.cy);
            sink.OnHostPlaced(h.hwnd, h.agreed.x, h.agreed.y, h.agreed.cx, h.agreed.cy);
        }
        if (h.activate_when_managed && h.wm_manages) {
            h.activate_when_managed = false;
            if (asked_active_ && asked_active_->value == h.hwnd)
                AskActivation(h);
        }
        return h.asked_shape || h.asked_place || h.activate_when_managed;
    }

    // Whether an EWMH window manager runs: its check window names itself.
    void ReadWindowManager()
    {
        const std::vector<long> check = Property(root_, atoms_[kNetSupportingWmCheck], XA_WINDOW, 1);
        window_manager_ = !check.empty() && check[0] != 0;
    }

    // The shape that WM_STATE and _NET_WM_STATE give; unknown while the window is not managed.
    void ReadState(Host& h)
    {
        std::vector<long> state = Property(h.xid, atoms_[kWmState], atoms_[kWmState], 2);
        if (state.empty() || (state[0] != NormalState && state[0] != IconicState)) {
            h.wm_manages = false;
            return;
        }
        h.wm_manages = true;
        if (state[0] == IconicState) {
            h.wm_shape = HostShape::kMinimized;
            return;
        }
        bool vert = false, horz = false;
        for (long atom : Property(h.xid, atoms_[kNetWmState], XA_ATOM, 64)) {
            vert |= static_cast<Atom>(atom) == atoms_[kNetMaxVert];
            horz |= static_cast<Atom>(atom) == atoms_[kNetMaxHorz];
        }
        h.wm_shape = vert && horz ? HostShape::kMaximized : HostShape::kNormal;
    }

    // _NET_CLIENT_LIST_STACKING (bottom first) as the managed windows, top first.
    void ReadStacking()
    {
        const std::vector<long> list = Property(root_, atoms_[kNetClientListStacking], XA_WINDOW, 1 << 16);
        wm_order_.clear();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (Host* h = ByX(static_cast<Window>(*it)); h && h->managed && h->mapped)
                wm_order_.push_back(h->hwnd);
    }

    // A property of 32-bit items, at most max of them; empty when it is missing or of another type.
    std::vector<long> Property(Window w, Atom property, Atom type, long max)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(display_, w, property, 0, max, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            actual == type && format == 32 && data)
            items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data)
            XFree(data);
        return items;
    }

    // The same windows in the same order, as far as both lists hold them.
    static bool SameOrder(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        const std::set<std::uint32_t> in_a(a.begin(), a.end()), in_b(b.begin(), b.end());
        auto ia = a.begin(), ib = b.begin();
        for (;;) {
            while (ia != a.end() && !in_b.count(*ia))
                ++ia;
            while (ib != b.end() && !in_a.count(*ib))
                ++ib;
            if (ia == a.end() || ib == b.end())
                return ia == a.end() && ib == b.end();
            if (*ia++ != *ib++)
                return false;
        }
    }

    // ---- What the desktop asks ----

    Place PlaceOf(const TopWindow& w) const { return Place{w.x, w.y, w.cx, w.cy}; }
    int ScreenCy() const { return root_cy_ / scale_; }
    Place FromHost(int x, int y, int cx, int cy) const
    {
        const int pcx = cx / scale_, pcy = cy / scale_;
        return Place{FloorDiv(x, scale_), ScreenCy() - FloorDiv(y, scale_) - pcy, pcx, pcy};
    }
    void MoveResize(const Host& h, const Place& p)
    {
        XMoveResizeWindow(display_, h.xid, p.x * scale_, (ScreenCy() - (p.y + p.cy)) * scale_,
                          static_cast<unsigned>(std::max(1, p.cx * scale_)), static_cast<unsigned>(std::max(1, p.cy * scale_)));
    }

    void SendToRoot(Window w, Atom type, long l0, long l1, long l2, long l3, long l4)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }

    Host* Create(const TopWindow& w, const std::function<std::uint32_t(std::uint32_t slot)>& pid_of)
    {
        const bool managed = !w.popup && w.slot != kDesktopSlot;
        const Place p = PlaceOf(w);
        // Hidden until its properties are set; borderless: the platform's frame draws its own.
        SDL_Window* sdl = SDL_CreateWindow("", p.x * scale_, (ScreenCy() - (p.y + p.cy)) * scale_,
                                           std::max(1, p.cx * scale_), std::max(1, p.cy * scale_),
                                           SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) {
            if (!said_no_window_)
                std::fprintf(stderr, "pmdesk: cannot make a host window: %s\n", SDL_GetError());
            said_no_window_ = true;
            if (sdl)
                SDL_DestroyWindow(sdl);
            return nullptr;
        }
        auto host = std::make_unique<Host>();
        Host& h = *host;
        h.hwnd = w.hwnd;
        h.sdl = sdl;
        h.xid = info.info.x11.window;
        h.managed = managed;
        h.parent = root_;
        h.pm = p;
        // Black where the window's buffer does not reach; override-redirect at its place for a
        // window that the window manager must not manage.
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        a.override_redirect = managed ? False : True;
        XChangeWindowAttributes(display_, h.xid, CWBackPixel | CWOverrideRedirect, &a);
        const std::uint32_t pid = w.slot == kDesktopSlot ? static_cast<std::uint32_t>(::getpid()) : pid_of(w.slot);
        if (pid) {
            const long value = pid;
            XChangeProperty(display_, h.xid, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        std::string name = w.slot == kDesktopSlot ? "pmdesk" : ProgramName(pid);
        char pm_class[] = "Pm";
        XClassHint class_hint{name.data(), pm_class};
        XSetClassHint(display_, h.xid, &class_hint);
        Atom protocols[] = {atoms_[kWmDeleteWindow], atoms_[kNetWmPing]};
        XSetWMProtocols(display_, h.xid, protocols, 2);
        // Placed where asked: the window's own corner (no frame around it to account for).
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = USPosition | USSize | PWinGravity;
        hints->win_gravity = StaticGravity;
        XSetWMNormalHints(display_, h.xid, hints);
        XFree(hints);
        by_x_[h.xid] = &h;
        by_sdl_[SDL_GetWindowID(sdl)] = &h;
        return hosts_.emplace(w.hwnd, std::move(host)).first->second.get();
    }

    void Destroy(Host& h)
    {
        by_x_.erase(h.xid);
        by_sdl_.erase(SDL_GetWindowID(h.sdl));
        pending_.erase(h.hwnd);
        dirty_.erase(h.hwnd);
        if (focused_ == h.hwnd)
            focused_ = 0;
        if (pressed_ == h.hwnd)
            pressed_ = 0;
        SDL_DestroyWindow(h.sdl);
    }

    // The window's kind and names, each set when it changed.
    void SetProperties(Host& h, const TopWindow& w, const WindowStack& stack)
    {
        if (w.title != h.title) {
            h.title = w.title;
            SDL_SetWindowTitle(h.sdl, text::CodePage::System().ToUtf8(w.title).c_str());
        }
        if (!h.managed) {
            const Atom type = atoms_[w.popup ? kNetTypePopupMenu : kNetTypeDialog];
            if (type != h.type) {
                h.type = type;
                XChangeProperty(display_, h.xid, atoms_[kNetType], XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&type), 1);
            }
            return;
        }
        const TopWindow* owner = w.owner ? stack.Find(w.owner) : nullptr;
        Window transient_for = 0;
        if (owner)
            if (auto it = hosts_.find(owner->hwnd); it != hosts_.end())
                transient_for = it->second->xid;
        if (transient_for != h.transient_for) {
            h.transient_for = transient_for;
            if (transient_for)
                XSetTransientForHint(display_, h.xid, transient_for);
            else
                XDeleteProperty(display_, h.xid, XA_WM_TRANSIENT_FOR);
        }
        const Atom type = atoms_[owner ? kNetTypeDialog : kNetTypeNormal];
        if (type != h.type) {
            h.type = type;
            XChangeProperty(display_, h.xid, atoms_[kNetType], XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&type), 1);
        }
        // In the task bar as in the window list: a program's frame that asks for it.
        const bool skip_taskbar = owner || w.class_name != "#1" || !(w.style & FS_TASKLIST);
        const bool modal = owner && !owner->enabled;
        if (h.mapped) {
            if (skip_taskbar != h.skip_taskbar)
                SendToRoot(h.xid, atoms_[kNetWmState], skip_taskbar ? kStateAdd : kStateRemove, atoms_[kNetSkipTaskbar],
                           0, kSourceApplication, 0);
            if (modal != h.modal)
                SendToRoot(h.xid, atoms_[kNetWmState], modal ? kStateAdd : kStateRemove, atoms_[kNetModal], 0,
                           kSourceApplication, 0);
        }
        h.skip_taskbar = skip_taskbar;
        h.modal = modal;
        if (w.enabled != h.input || !h.mapped) {
            h.input = w.enabled;
            SetHints(h, h.mapped ? HostShape::kNormal : w.shape);
        }
    }

    // WM_HINTS: a disabled window takes no focus; a window first shown minimised starts iconic.
    void SetHints(const Host& h, HostShape shape)
    {
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = h.input ? True : False;
        hints.initial_state = shape == HostShape::kMinimized ? IconicState : NormalState;
        XSetWMHints(display_, h.xid, &hints);
    }

    void Map(Host& h, const TopWindow& w, Clock::time_point now)
    {
        Trace("%x shown at %d,%d %dx%d, shape %d", h.hwnd, h.pm.x, h.pm.y, h.pm.cx, h.pm.cy, static_cast<int>(w.shape));
        h.agreed = h.pm;
        h.stack_moved = false;
        MoveResize(h, h.pm);
        if (h.managed) {
            // The state the window manager reads as it manages the window.
            std::vector<Atom> state;
            if (h.skip_taskbar)
                state.push_back(atoms_[kNetSkipTaskbar]);
            if (h.modal)
                state.push_back(atoms_[kNetModal]);
            if (w.shape == HostShape::kMaximized) {
                state.push_back(atoms_[kNetMaxVert]);
                state.push_back(atoms_[kNetMaxHorz]);
            }
            XChangeProperty(display_, h.xid, atoms_[kNetWmState], XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
            h.agreed_shape = h.stack_shape = w.shape;
            h.wm_shape.reset();
            h.wm_place.reset();
            h.wm_manages = false;
            h.asked_place = Asked<Place>{h.pm, now + kRequestTimeout};
            if (w.shape != HostShape::kNormal)
                h.asked_shape = Asked<HostShape>{w.shape, now + kRequestTimeout};
            pending_.insert(h.hwnd);
        }
        // Not SDL_ShowWindow: it waits for the window manager to map the window.
        XMapWindow(display_, h.xid);
        if (!h.managed)
            XRaiseWindow(display_, h.xid);
        h.mapped = true;
    }

    void Withdraw(Host& h)
    {
        Trace("%x hidden", h.hwnd);
        if (h.managed)
            XWithdrawWindow(display_, h.xid, DefaultScreen(display_));
        else
            XUnmapWindow(display_, h.xid);
        h.mapped = false;
        h.asked_place.reset();
        h.asked_shape.reset();
        h.activate_when_managed = false;
        h.wm_manages = false;
        h.wm_place.reset();
        h.wm_shape.reset();
        if (focused_ == h.hwnd)
            focused_ = 0;
    }

    // Only a change of the stack is asked: a shape that the window manager gave and the desktop
    // has told the program is the stack's once the program says so, and is not undone meanwhile.
    void FollowShape(Host& h, const TopWindow& w, Clock::time_point now)
    {
        if (w.shape == std::exchange(h.stack_shape, w.shape) || w.shape == h.agreed_shape)
            return;
        const HostShape from = h.agreed_shape;
        const bool iconic = from == HostShape::kMinimized || h.wm_shape == HostShape::kMinimized;
        const bool maximized = from == HostShape::kMaximized || h.wm_shape == HostShape::kMaximized;
        switch (w.shape) {
        case HostShape::kMinimized:
            SendToRoot(h.xid, atoms_[kWmChangeState], IconicState, 0, 0, 0, 0);
            break;
        case HostShape::kMaximized:
            if (iconic)
                XMapWindow(display_, h.xid);
            SendToRoot(h.xid, atoms_[kNetWmState], kStateAdd, atoms_[kNetMaxVert], atoms_[kNetMaxHorz],
                       kSourceApplication, 0);
            break;
        case HostShape::kNormal:
            if (iconic)
                XMapWindow(display_, h.xid);
            if (maximized)
                SendToRoot(h.xid, atoms_[kNetWmState], kStateRemove, atoms_[kNetMaxVert], atoms_[kNetMaxHorz],
                           kSourceApplication, 0);
            break;
        }
        Trace("%x: shape %d asked", h.hwnd, static_cast<int>(w.shape));
        h.agreed_shape = w.shape;
        h.wm_shape.reset();
        h.asked_shape = Asked<HostShape>{w.shape, now + kRequestTimeout};
        pending_.insert(h.hwnd);
    }

    // A minimised or maximised window's place is the window manager's; so is a place that the
    // stack did not change.
    void FollowPlace(Host& h, const TopWindow& w, const Place& before, Clock::time_point now)
    {
        h.stack_moved |= h.pm != before;
        if (w.shape != HostShape::kNormal || !h.stack_moved || h.pm == h.agreed)
            return;
        h.stack_moved = false;
        Trace("%x: place %d,%d %dx%d asked", h.hwnd, h.pm.x, h.pm.y, h.pm.cx, h.pm.cy);
        h.agreed = h.pm;
        MoveResize(h, h.pm);
        h.wm_place.reset();
        h.asked_place = Asked<Place>{h.pm, now + kRequestTimeout};
        pending_.insert(h.hwnd);
    }

    void FollowActivation(const WindowStack& stack, Clock::time_point now)
    {
        // As with shapes, only the stack's own change is asked; after a window manager's focus, the
        // window that the stack made active for it.
        const std::uint32_t active = stack.active();
        if (active == std::exchange(stack_active_, active) || active == agreed_active_)
            return;
        agreed_active_ = active;
        if (auto previous = asked_active_ ? hosts_.find(asked_active_->value) : hosts_.end(); previous != hosts_.end())
            previous->second->activate_when_managed = false;
        // The focus as last heard is the window's already, unless an activation asked before is
        // still on its way to move it.
        auto found = hosts_.find(active);
        if (found == hosts_.end() || !found->second->managed || !found->second->mapped ||
            (focused_ == active && !asked_active_)) {
            asked_active_.reset(); // nothing the window manager can do, or done already
            return;
        }
        Host& h = *found->second;
        asked_active_ = Asked<std::uint32_t>{active, now + kRequestTimeout};
        // A window the window manager does not manage yet is activated once it does; with no
        // window manager the focus is the desktop's to give.
        if (h.wm_manages || !window_manager_) {
            AskActivation(h);
        } else {
            h.activate_when_managed = true;
            pending_.insert(h.hwnd);
        }
    }

    void AskActivation(const Host& h)
    {
        Trace("%x: activation asked", h.hwnd);
        if (!window_manager_) { // mapped before, in this connection's order: viewable by now
            XRaiseWindow(display_, h.xid);
            // Now, not at the last event's time: the server ignores a focus given at a time before
            // its last change of focus, which a window that went meanwhile may have made later.
            XSetInputFocus(display_, h.xid, RevertToPointerRoot, CurrentTime);
            return;
        }
        auto focused = hosts_.find(focused_);
        SendToRoot(h.xid, atoms_[kNetActiveWindow], kSourceApplication, static_cast<long>(time_),
                   focused == hosts_.end() ? 0 : static_cast<long>(focused->second->xid), 0, 0);
    }

    // The managed windows' order as the stack has it, asked of the window manager when the stack
    // changed it: each window that is out of the window manager's order goes just above the one
    // below it in the stack's.
    void FollowOrder(const WindowStack& stack, Clock::time_point now, bool mapped_any)
    {
        std::vector<std::uint32_t> order, override;
        for (std::uint32_t hwnd : stack.order())
            if (auto it = hosts_.find(hwnd); it != hosts_.end() && it->second->mapped)
                (it->second->managed ? order : override).push_back(hwnd);
        if (order != stack_order_ || override != override_order_ || mapped_any) {
            override_order_ = override;
            RaiseOverrideRedirect();
        }
        if (order == stack_order_)
            return;
        stack_order_ = agreed_order_ = order;
        if (SameOrder(order, wm_order_))
            return;
        std::map<std::uint32_t, std::size_t> wm_place;
        for (std::size_t i = 0; i < wm_order_.size(); ++i)
            wm_place[wm_order_[i]] = i;
        std::size_t kept = SIZE_MAX; // the place in the window manager's order of the last window kept
        bool asked = false;
        for (std::size_t i = order.size(); i-- > 0;) {
            auto at = wm_place.find(order[i]);
            if (at == wm_place.end())
                continue; // not managed yet: the window manager puts it on top
            if (kept == SIZE_MAX || at->second < kept) {
                kept = at->second;
                continue;
            }
            if (i + 1 < order.size()) {
                SendToRoot(hosts_.at(order[i])->xid, atoms_[kNetRestackWindow], kSourcePager,
                           static_cast<long>(hosts_.at(order[i + 1])->xid), Above, 0, 0);
                asked = true;
            }
        }
        Trace("order asked: %zu windows, %x on top%s", order.size(), order.front(), asked ? "" : " (as it is)");
        if (asked)
            asked_order_ = Asked<std::vector<std::uint32_t>>{order, now + kRequestTimeout};
    }

    // Menus, lists and the window list stay above the managed windows, in the stack's order.
    void RaiseOverrideRedirect()
    {
        for (auto it = override_order_.rbegin(); it != override_order_.rend(); ++it)
            if (auto h = hosts_.find(*it); h != hosts_.end() && h->second->mapped)
                XRaiseWindow(display_, h->second->xid);
    }

    void ArmTimer()
    {
        std::optional<Clock::time_point> next;
        const auto consider = [&](Clock::time_point t) {
            if (!next || t < *next)
                next = t;
        };
        for (std::uint32_t hwnd : pending_) {
            auto it = hosts_.find(hwnd);
            if (it == hosts_.end())
                continue;
            if (it->second->asked_place)
                consider(it->second->asked_place->until);
            if (it->second->asked_shape)
                consider(it->second->asked_shape->until);
        }
        if (asked_active_)
            consider(asked_active_->until);
        if (asked_order_)
            consider(asked_order_->until);
        itimerspec due{};
        if (next) {
            const auto ns = std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count() + 1000000);
            due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        timerfd_settime(timer_fd_, 0, &due, nullptr);
    }

    SdlKeyboard keyboard_;
    SDL_Window* leader_; // never shown: it gives the display
    Display* display_;
    int scale_;
    int xi_opcode_ = -1;
    Window root_ = 0;
    int root_cx_ = 0, root_cy_ = 0;
    Atom atoms_[kAtoms] = {};
    InputSink* sink_ = nullptr; // set while pumping
    bool screen_told_ = false;
    bool window_manager_ = false; // an EWMH window manager runs on the display
    int timer_fd_ = -1, wait_fd_ = -1;
    Time time_ = CurrentTime; // the server's time in the latest event that told it
    int press_root_x_ = 0, press_root_y_ = 0; // where the first button went down last
    std::uint32_t pressed_ = 0;               // the window it went down in, while it is held

    std::map<std::uint32_t, std::unique_ptr<Host>> hosts_; // by top-level window
    std::map<Window, Host*> by_x_;
    std::map<Uint32, Host*> by_sdl_;
    std::set<std::uint32_t> dirty_;   // hosts with something to read at the end of the pump
    std::set<std::uint32_t> pending_; // hosts with a request that waits

    std::uint32_t focused_ = 0;       // the managed host with the X focus, as last heard
    std::uint32_t agreed_active_ = 0; // the active window as both sides hold it
    std::uint32_t stack_active_ = 0;  // as the stack had it at the last Follow
    std::optional<Asked<std::uint32_t>> asked_active_;
    bool focus_dirty_ = false;

    std::vector<std::uint32_t> wm_order_;     // the managed windows, top first, as the window manager stacks them
    std::vector<std::uint32_t> stack_order_;  // and as the stack had them at the last Follow
    std::vector<std::uint32_t> override_order_; // the override-redirect hosts shown, top first
    std::vector<std::uint32_t> agreed_order_; // as both sides hold it
    std::optional<Asked<std::vector<std::uint32_t>>> asked_order_;
    bool stacking_dirty_ = false, order_fresh_ = false;

    SdlPointerShapes pointer_shapes_;
    bool said_no_window_ = false;
    const WindowStack* stack_ = nullptr; // as last followed, for the pixels that an Expose asks for
    Visual* visual_;
    GC gc_;
    std::vector<std::uint32_t> band_; // rows scaled on their way to a host
};

} // namespace

std::unique_ptr<Presenter> OpenSeamlessPresenter(int scale, std::string& error)
{
    SDL_SetHint(SDL_HINT_APP_NAME, "pmdesk");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The pointer is the X server's to hold while a button is down; SDL's grab would keep it from
    // the window manager that moves a window.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    // The session's compositor shows the host windows as any other.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a display: ") + SDL_GetError();
        return nullptr;
    }
    SDL_Window* leader = SDL_CreateWindow("pmdesk", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!leader || !SDL_GetWindowWMInfo(leader, &info) || info.subsystem != SDL_SYSWM_X11) {
        error = leader ? "the seamless desktop needs an X display" : std::string("cannot open a display: ") + SDL_GetError();
        if (leader)
            SDL_DestroyWindow(leader);
        SDL_Quit();
        return nullptr;
    }
    // The programs' pixels go to the host windows as they are: xRGB32 in this host's byte order.
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    const int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    int formats = 0;
    XPixmapFormatValues* format = XListPixmapFormats(display, &formats);
    bool xrgb32 = false;
    for (int i = 0; i < formats; ++i)
        xrgb32 |= format[i].depth == 24 && format[i].bits_per_pixel == 32;
    if (format)
        XFree(format);
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes) || attributes.depth != 24 ||
        attributes.visual->red_mask != 0xff0000 || attributes.visual->green_mask != 0xff00 ||
        attributes.visual->blue_mask != 0xff || ImageByteOrder(display) != host_order || !xrgb32) {
        error = "the seamless desktop needs a display of 24-bit colour, 32 bits a pixel in this machine's byte order";
        SDL_DestroyWindow(leader);
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<SeamlessPresenter>(leader, display, info.info.x11.window, attributes.visual, scale);
}

} // namespace pm::desktop
