// The keys of the session's other programs, observed and never taken: XInput2 raw key events on
// the root window of a connection of the desktop's own, which the server delivers whatever the
// grab state, while the focused program gets its key untouched. Selected only while someone
// listens (a system input hook is set). A key pressed while the X focus is in one of the desktop's
// windows is the desktop's own, which it reads through its display, and is not reported here.
#pragma once

#include "keys.h"
#include "messages.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;

namespace pm::desktop {

class XSessionKeys {
public:
    // A key-down or key-up of another program, as the same key on the desktop gives it, with the
    // pointer's place in the desktop window's pixels (top-left origin; outside it as it may be).
    struct Key {
        protocol::KeyEvent key;
        int x = 0, y = 0;
    };

    // Whether an X window is one of the desktop's own (it shows the screen, or one top-level window).
    using IsDesktopWindow = std::function<bool(unsigned long window)>;

    // A connection of its own to the session's display; null with error set when there is no
    // display or it lacks XInput 2. window: the X window that shows the screen, the desktop's only
    // one. mode: kHostKeysKeys reports only keys that type no character, kHostKeysAll every key.
    static std::unique_ptr<XSessionKeys> Open(unsigned long window, protocol::HostKeys mode, std::string& error);
    // The same for a desktop of many X windows, each of them is_desktop's; the pointer's place is
    // then in the pixels of window (0: the root window's).
    static std::unique_ptr<XSessionKeys> Open(unsigned long window, IsDesktopWindow is_desktop,
                                              protocol::HostKeys mode, std::string& error);
    ~XSessionKeys();
    XSessionKeys(const XSessionKeys&) = delete;
    XSessionKeys& operator=(const XSessionKeys&) = delete;

    int Fd() const;
    // Events the display library has read already, where no wait on Fd() sees them.
    bool Queued() const;
    protocol::HostKeys mode() const { return mode_; }
    // Selects the raw keys, or stops; the first selection is said in the log.
    void Observe(bool on);
    bool observing() const { return observing_; }
    // Reads what came; each key that is reported goes to `key`. False once the connection is lost.
    bool Dispatch(const std::function<void(const Key&)>& key);

private:
    enum class Kind : std::uint8_t { kNone, kKey, kShift, kCtrl, kAlt };
    struct KeyName {
        Kind kind = Kind::kNone;
        const char* name = nullptr; // as KeyFromName takes it
    };
    XSessionKeys(_XDisplay* display, unsigned long window, IsDesktopWindow is_desktop, int xi_opcode,
                 protocol::HostKeys mode);
    void ReadKeymap();
    void OnRaw(unsigned keycode, bool down);
    // Whether the X focus is in one of the desktop's windows now, and where the pointer is.
    bool FocusIsDesktop(int& x, int& y);
    bool FocusIsDesktopChecked(int& x, int& y);

    _XDisplay* display_; // Xlib's, kept out of this header with its macros
    unsigned long window_; // where the pointer's place is given
    IsDesktopWindow is_desktop_;
    int xi_opcode_;
    protocol::HostKeys mode_;
    bool observing_ = false, said_ = false;
    std::array<KeyName, 256> keys_{};
    // By keycode: the modifier keys held, and the keys whose press was reported with these fields.
    std::array<bool, 256> held_{};
    std::array<bool, 256> reported_{};
    std::array<protocol::KeyEvent, 256> pressed_{};
    // The focus window last looked at, and whether it was in one of the desktop's.
    unsigned long focus_seen_ = 0;
    bool focus_seen_is_desktop_ = false;
    const std::function<void(const Key&)>* sink_ = nullptr;
};

} // namespace pm::desktop
