#include "sdl_keyboard.h"

#include "code_page.h"

#include <pm/win.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace pm::desktop {

SdlKeyboard::SdlKeyboard(Display* display)
{
    if (display)
        keymap_.emplace(display);
}

void SdlKeyboard::FollowX(const XEvent& e)
{
    if (keymap_ && (e.type == KeyPress || e.type == KeyRelease))
        keymap_->FollowState(e.xkey.state);
}

void SdlKeyboard::KeymapChanged()
{
    if (keymap_)
        keymap_->Reload();
}

void SdlKeyboard::EndOfInput(InputSink& sink)
{
    // A key's text comes with its press, in the same read of the display.
    FlushPendingKey(sink);
    shortcut_text_ = false;
}

void SdlKeyboard::KeyDown(const SDL_KeyboardEvent& e, InputSink& sink)
{
    FlushPendingKey(sink);
    shortcut_text_ = false;
    const int usage = e.keysym.scancode;
    last_down_ = usage;
    const Uint16 mod = e.keysym.mod;
    const bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL;
    protocol::KeyEvent key;
    bool known = protocol::KeyFromUsage(usage, shift, ctrl, !alts_down_.empty(), key);
    // An Alt key is what the layout makes of it: Alt, AltGr, or none of the platform's keys
    // (Compose, a layout switch), which would otherwise be taken for Alt pressed alone.
    if (known && (key.vk == VK_ALT || key.vk == VK_ALTGRAF)) {
        switch (keymap_ ? keymap_->RoleOf(usage, shift, ctrl, !alts_down_.empty()) : XKeymap::Role::kAlt) {
        case XKeymap::Role::kAlt:
            alts_down_.insert(usage);
            key.vk = VK_ALT;
            key.fs |= KC_ALT;
            break;
        case XKeymap::Role::kAltGr:
            key.vk = VK_ALTGRAF;
            break;
        case XKeymap::Role::kOther:
            known = false;
            break;
        }
    }
    const bool alt = !alts_down_.empty();
    if (known && e.repeat)
        key = protocol::KeyRepeat(key);
    // Keys that never type (F1..F12, arrows, Enter, Esc...) go at once.
    if (known && (!(key.fs & KC_CHAR) || key.ch < 0x20)) {
        Send(usage, key, sink);
        return;
    }
    if (!known)
        key = protocol::KeyEvent{};
    if (known && (ctrl || alt) && !(key.fs & KC_VIRTUALKEY)) {
        // On a layout without Latin letters a shortcut takes the key's letter in the first
        // layout that has them, as X toolkits do, or else its place on the keyboard; the
        // layout's own character that comes with it is not typed.
        if (keymap_ && !keymap_->ActiveGroupIsLatin()) {
            if (const auto latin = keymap_->LatinCharacter(usage, shift))
                key.ch = static_cast<unsigned char>(*latin);
            Send(usage, key, sink);
            shortcut_text_ = true;
            return;
        }
        // Otherwise a letter is the layout's, as the key's text would say.
        if (e.keysym.sym >= 'a' && e.keysym.sym <= 'z')
            key.ch = static_cast<std::uint16_t>(shift ? e.keysym.sym - 'a' + 'A' : e.keysym.sym);
    }
    pending_ = Pending{key, usage, ctrl || alt};
}

void SdlKeyboard::KeyUp(const SDL_KeyboardEvent& e, InputSink& sink)
{
    FlushPendingKey(sink);
    shortcut_text_ = false;
    const int usage = e.keysym.scancode;
    alts_down_.erase(usage);
    // Alone: no other key went down since its press (a modifier the platform has no key
    // for included).
    const bool lone = std::exchange(last_down_, -1) == usage;
    if (auto it = down_.find(usage); it != down_.end()) {
        protocol::KeyEvent key = protocol::KeyUp(it->second);
        down_.erase(it);
        if (lone)
            key.fs |= KC_LONEKEY;
        sink.OnKey(key.fs, 1, key.scan, key.ch, key.vk);
    }
}

// A press that brought no text: with ctrl or alt it is a shortcut and keeps the key's
// character; alone it typed nothing (a dead key, or a character that was not delivered).
void SdlKeyboard::FlushPendingKey(InputSink& sink)
{
    if (!pending_)
        return;
    Pending p = *pending_;
    pending_.reset();
    if (!p.key.fs)
        return; // neither a key of the table nor a character
    if (!p.shortcut) {
        p.key.fs &= static_cast<std::uint16_t>(~KC_CHAR);
        p.key.ch = 0;
    }
    Send(p.scancode, p.key, sink);
}

void SdlKeyboard::Text(std::string_view utf8, InputSink& sink)
{
    if (std::exchange(shortcut_text_, false))
        return;
    const text::CodePage& page = text::CodePage::System();
    while (!utf8.empty()) {
        text::Encoded encoded = page.FromUtf8(utf8);
        const std::size_t good = encoded.ok() ? utf8.size() : encoded.failed_at;
        if (!encoded.ok())
            encoded = page.FromUtf8(utf8.substr(0, good));
        for (char c : encoded.bytes)
            Character(static_cast<std::uint8_t>(c), sink);
        if (good == utf8.size())
            return;
        encoded = page.FromUtf8(utf8.substr(good));
        if (pending_) {
            const Pending p = *pending_;
            pending_.reset();
            Typed(p, std::nullopt, sink);
        }
        if (!encoded.not_utf8 && reported_.insert(encoded.code_point).second)
            std::fprintf(stderr, "pmdesk: %s was typed and is not delivered: it has no form in code page %d\n",
                         encoded.Describe().c_str(), static_cast<int>(text::kSystemCodePage));
        utf8.remove_prefix(good + std::max<std::size_t>(1, encoded.character.size()));
    }
}

// The first character of a press joins its key event; more (compose may give several) and
// text without a press (an input method's) come as characters alone.
void SdlKeyboard::Character(std::uint8_t ch, InputSink& sink)
{
    if (pending_) {
        const Pending p = *pending_;
        pending_.reset();
        Typed(p, ch, sink);
        return;
    }
    const protocol::KeyEvent key = protocol::CharacterKey(ch);
    sink.OnKey(key.fs, 1, key.scan, key.ch, key.vk);
    sink.OnKey(protocol::KeyUp(key).fs, 1, key.scan, key.ch, key.vk);
}

// A press whose text came: with its character, or with none when the page has no form for it.
void SdlKeyboard::Typed(Pending p, std::optional<std::uint8_t> ch, InputSink& sink)
{
    p.key.ch = ch.value_or(0);
    if (ch)
        p.key.fs |= KC_CHAR;
    else
        p.key.fs &= static_cast<std::uint16_t>(~KC_CHAR);
    if (p.key.fs)
        Send(p.scancode, p.key, sink);
}

// A key-down; its release repeats what it gave, but for the repeat's flag.
void SdlKeyboard::Send(int scancode, const protocol::KeyEvent& key, InputSink& sink)
{
    protocol::KeyEvent& held = down_[scancode];
    held = key;
    held.fs &= static_cast<std::uint16_t>(~KC_PREVDOWN);
    sink.OnKey(key.fs, 1, key.scan, key.ch, key.vk);
}

} // namespace pm::desktop
