// SDL's key events and text made into the platform's WM_CHAR fields, by the session's layout: one
// event per press with its scan code, virtual key and character, Alt as the layout makes it, and
// Latin shortcuts on a layout without Latin letters. Shared by every presenter that reads SDL.
#pragma once

#include "keys.h"
#include "presenter.h"
#include "x_keymap.h"

#include <SDL.h>

#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace pm::desktop {

class SdlKeyboard {
public:
    // display: the X connection SDL reads, or null when SDL is on no X display.
    explicit SdlKeyboard(Display* display);

    // What SDL read, in its order; each key event that is complete goes to the sink.
    void KeyDown(const SDL_KeyboardEvent& e, InputSink& sink);
    void KeyUp(const SDL_KeyboardEvent& e, InputSink& sink);
    void Text(std::string_view utf8, InputSink& sink);
    // An X key event's state: the layout in use since.
    void FollowX(const XEvent& e);
    void KeymapChanged();
    // The end of a read of the display: a press whose text did not come with it typed none.
    void EndOfInput(InputSink& sink);
    // The keyboard's focus moved, or a grab took the keyboard (the window manager's Alt+Tab): keys
    // went elsewhere meanwhile, so a key released after it was not pressed alone.
    void FocusMoved() { last_down_ = -1; }

private:
    // A key press gives one WM_CHAR: its scan code and virtual key from the key event, its character
    // from the text SDL reports after it, by the layout. So a press of a key that may type waits
    // for its text until the next event or the end of the pump.
    struct Pending {
        protocol::KeyEvent key; // by the key table; fs 0 for a key the table lacks
        int scancode;
        bool shortcut; // with Ctrl or Alt
    };
    void FlushPendingKey(InputSink& sink);
    void Character(std::uint8_t ch, InputSink& sink);
    void Typed(Pending p, std::optional<std::uint8_t> ch, InputSink& sink);
    void Send(int scancode, const protocol::KeyEvent& key, InputSink& sink);

    std::optional<Pending> pending_;
    std::map<int, protocol::KeyEvent> down_; // keys held, by scan code, as their presses went
    std::set<char32_t> reported_;            // characters said once in the log not to be delivered
    std::set<int> alts_down_;                // the keys held that are the layout's Alt, by scan code
    int last_down_ = -1;                     // the key pressed last, until a key is released
    bool shortcut_text_ = false;             // the text of the shortcut just sent is not typed
    std::optional<XKeymap> keymap_;          // on an X display
};

} // namespace pm::desktop
