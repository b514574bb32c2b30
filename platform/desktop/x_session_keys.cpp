#include "x_session_keys.h"

#include <pm/win.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdio>
#include <utility>

namespace pm::desktop {
namespace {

// The keys the platform has, by the keysym of their first level: the name KeyFromName takes.
struct Named {
    unsigned long keysym;
    const char* name;
};
constexpr Named kNamed[] = {
    {XK_F1, "f1"},          {XK_F2, "f2"},
    {XK_F3, "f3"},          {XK_F4, "f4"},
    {XK_F5, "f5"},          {XK_F6, "f6"},
    {XK_F7, "f7"},          {XK_F8, "f8"},
    {XK_F9, "f9"},          {XK_F10, "f10"},
    {XK_F11, "f11"},        {XK_F12, "f12"},
    {XK_Escape, "esc"},     {XK_Return, "enter"},
    {XK_KP_Enter, "enter"}, {XK_Tab, "tab"},
    {XK_BackSpace, "backspace"}, {XK_space, "space"},
    {XK_Left, "left"},      {XK_Right, "right"},
    {XK_Up, "up"},          {XK_Down, "down"},
    {XK_Home, "home"},      {XK_End, "end"},
    {XK_Prior, "pageup"},   {XK_Next, "pagedown"},
    {XK_Insert, "insert"},  {XK_Delete, "delete"},
    {XK_minus, "-"},        {XK_equal, "="},
    {XK_bracketleft, "["},  {XK_bracketright, "]"},
    {XK_backslash, "\\"},   {XK_semicolon, ";"},
    {XK_apostrophe, "'"},   {XK_grave, "`"},
    {XK_comma, ","},        {XK_period, "."},
    {XK_slash, "/"},
};

// "a".."z", "0".."9": names that live as long as the program.
constexpr char kLetters[] = "a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0p\0q\0r\0s\0t\0u\0v\0w\0x\0y\0z";
constexpr char kDigits[] = "0\0001\0002\0003\0004\0005\0006\0007\0008\0009";

// A key that types: it gives a printable character. Esc, Enter, Tab and Backspace give control
// characters but tell what is typed all the same, so they count as typing too; only keys of no
// character at all (the function keys, the arrows and the navigation keys) are not.
bool Types(const protocol::KeyEvent& key) { return (key.fs & KC_CHAR) && key.vk != VK_ESC; }

// The focus window may be gone by the time it is looked at.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

std::unique_ptr<XSessionKeys> XSessionKeys::Open(unsigned long window, protocol::HostKeys mode, std::string& error)
{
    return Open(window, [window](unsigned long w) { return w == window; }, mode, error);
}

std::unique_ptr<XSessionKeys> XSessionKeys::Open(unsigned long window, IsDesktopWindow is_desktop,
                                                 protocol::HostKeys mode, std::string& error)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        error = "cannot open the display for the session's keys";
        return nullptr;
    }
    int opcode = 0, event = 0, err = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &err) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        error = "the display has no XInput 2.2: the hooks hear no keys of the session's other programs";
        XCloseDisplay(display);
        return nullptr;
    }
    if (!window)
        window = DefaultRootWindow(display);
    return std::unique_ptr<XSessionKeys>(new XSessionKeys(display, window, std::move(is_desktop), opcode, mode));
}

XSessionKeys::XSessionKeys(Display* display, unsigned long window, IsDesktopWindow is_desktop, int xi_opcode,
                           protocol::HostKeys mode)
    : display_(display), window_(window), is_desktop_(std::move(is_desktop)), xi_opcode_(xi_opcode), mode_(mode)
{
    ReadKeymap();
}

XSessionKeys::~XSessionKeys() { XCloseDisplay(display_); }

int XSessionKeys::Fd() const { return ConnectionNumber(display_); }

bool XSessionKeys::Queued() const { return XEventsQueued(display_, QueuedAlready) > 0; }

void XSessionKeys::ReadKeymap()
{
    keys_.fill(KeyName{});
    int min = 0, max = 0;
    XDisplayKeycodes(display_, &min, &max);
    for (int kc = min; kc <= max && kc < 256; ++kc) {
        const unsigned long sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(kc), 0, 0);
        KeyName& k = keys_[static_cast<std::size_t>(kc)];
        if (sym == XK_Shift_L || sym == XK_Shift_R)
            k.kind = Kind::kShift;
        else if (sym == XK_Control_L || sym == XK_Control_R)
            k.kind = Kind::kCtrl;
        else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L)
            k.kind = Kind::kAlt;
        else if (sym >= XK_a && sym <= XK_z)
            k = KeyName{Kind::kKey, kLetters + 2 * (sym - XK_a)};
        else if (sym >= XK_0 && sym <= XK_9)
            k = KeyName{Kind::kKey, kDigits + 2 * (sym - XK_0)};
        else
            for (const Named& n : kNamed)
                if (n.keysym == sym)
                    k = KeyName{Kind::kKey, n.name};
    }
}

void XSessionKeys::Observe(bool on)
{
    if (on == observing_)
        return;
    observing_ = on;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // Waited for: a program told that its hook is set may have a key typed at once, which the
    // server must already send here.
    XSync(display_, False);
    if (on && !std::exchange(said_, true))
        std::fprintf(stderr, "pmdesk: a system input hook is set: the desktop observes the session's keys (%s)\n",
                     mode_ == protocol::kHostKeysAll ? "every key, typed characters too" : "keys that type nothing");
    if (!on) { // not followed while unselected: a key-up after this belongs to no press heard
        held_.fill(false);
        reported_.fill(false);
    }
}

bool XSessionKeys::Dispatch(const std::function<void(const Key&)>& key)
{
    sink_ = &key;
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
            ReadKeymap();
            continue;
        }
        XGenericEventCookie* cookie = &e.xcookie;
        if (e.type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie))
            continue;
        if (observing_ && (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            OnRaw(static_cast<unsigned>(raw->detail), cookie->evtype == XI_RawKeyPress);
        }
        XFreeEventData(display_, cookie);
    }
    sink_ = nullptr;
    return true;
}

void XSessionKeys::OnRaw(unsigned keycode, bool down)
{
    if (keycode >= keys_.size())
        return;
    const KeyName& k = keys_[keycode];
    const bool repeat = down && held_[keycode];
    held_[keycode] = down;
    if (!down) {
        if (std::exchange(reported_[keycode], false)) {
            protocol::KeyEvent up = pressed_[keycode];
            up.fs = static_cast<std::uint16_t>((up.fs | KC_KEYUP) & ~KC_PREVDOWN);
            int x = 0, y = 0;
            FocusIsDesktop(x, y);
            (*sink_)(Key{up, x, y});
        }
        return;
    }
    const auto held = [&](Kind kind) {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (held_[i] && keys_[i].kind == kind)
                return true;
        return false;
    };
    const bool shift = held(Kind::kShift), ctrl = held(Kind::kCtrl), alt = held(Kind::kAlt);
    protocol::KeyEvent key;
    const char* name = k.kind == Kind::kKey ? k.name : k.kind == Kind::kAlt ? "alt" : nullptr;
    if (!name && mode_ == protocol::kHostKeysAll && (k.kind == Kind::kShift || k.kind == Kind::kCtrl)) {
        // The platform's Shift and Ctrl keys alone: a scan code and a virtual key, no character.
        key.fs = static_cast<std::uint16_t>(KC_SCANCODE | KC_VIRTUALKEY | (shift ? KC_SHIFT : 0) |
                                            (ctrl ? KC_CTRL : 0) | (alt ? KC_ALT : 0));
        key.vk = k.kind == Kind::kShift ? VK_SHIFT : VK_CTRL;
        key.scan = k.kind == Kind::kShift ? 0x2A : 0x1D;
    } else if (!name || !protocol::KeyFromName(name, key)) {
        return;
    } else {
        if (shift)
            protocol::KeyFromName(std::string("shift+") + (ctrl ? "ctrl+" : "") + (alt ? "alt+" : "") + name, key);
        else if (ctrl || alt)
            protocol::KeyFromName(std::string(ctrl ? "ctrl+" : "") + (alt ? "alt+" : "") + name, key);
    }
    // A modifier key alone tells nothing that a hook of launcher keys needs, and tells when the
    // user types capitals: only with every key.
    const bool modifier = k.kind != Kind::kKey;
    if (mode_ != protocol::kHostKeysAll && (modifier || Types(key)))
        return;
    int x = 0, y = 0;
    if (FocusIsDesktop(x, y))
        return; // the desktop reads it through its own window
    if (repeat)
        key = protocol::KeyRepeat(key);
    pressed_[keycode] = key;
    reported_[keycode] = true;
    (*sink_)(Key{key, x, y});
}

bool XSessionKeys::FocusIsDesktop(int& x, int& y)
{
    auto* previous = XSetErrorHandler(IgnoreError);
    const bool desktop = FocusIsDesktopChecked(x, y);
    XSetErrorHandler(previous);
    return desktop;
}

bool XSessionKeys::FocusIsDesktopChecked(int& x, int& y)
{
    Window focus = 0, root = 0, child = 0;
    int revert = 0, root_x = 0, root_y = 0;
    unsigned mask = 0;
    XGetInputFocus(display_, &focus, &revert);
    XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask);
    if (focus == None)
        return false;
    if (focus == PointerRoot) {
        // The keys go to the window under the pointer: the desktop's when it or a window that
        // holds it is one of the desktop's.
        int ignored_x = 0, ignored_y = 0;
        for (Window w = root; XQueryPointer(display_, w, &root, &child, &root_x, &root_y, &ignored_x, &ignored_y, &mask) &&
                              child;
             w = child)
            if (is_desktop_(child))
                return true;
        return false;
    }
    if (is_desktop_(focus))
        return true;
    if (focus == focus_seen_)
        return focus_seen_is_desktop_;
    // One of the focus window's ancestors is the desktop's.
    bool desktop = false;
    for (Window w = focus, parent = 0; w && w != root && !desktop; w = parent) {
        desktop = is_desktop_(w);
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
    }
    focus_seen_ = focus;
    focus_seen_is_desktop_ = desktop;
    return desktop;
}

} // namespace pm::desktop
