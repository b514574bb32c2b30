// What a message box holds and where: its buttons and what keys answer, its text in lines, and
// its size. Pure: no window is touched, so that it is tested alone.
#include "message_box.h"

#include "draw.h"
#include "frame_layout.h"
#include "text_wrap.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace pm::controls::message_box {
namespace {

// Turns a box's style bits, text and caption into plain data that the window code then creates and
// draws. The button vector ties the parts together: it is built once from the style, its size
// bounds the default index, the key lookups search it, and the layout gives its rectangles in the
// same order, so one index means the same button everywhere. Layout wraps the text first, because
// the widest line feeds the box's width and the number of lines its height.
constexpr LONG kMargin = 10;
constexpr LONG kIconSize = 32;
constexpr LONG kIconGap = 12;
constexpr LONG kButtonHeight = 26;
constexpr LONG kButtonMinWidth = 72;
constexpr LONG kButtonPadding = 12; // on each side of the widest label
constexpr LONG kButtonGap = 8;
constexpr LONG kMinWidth = 160;

constexpr Button kOk{MBID_OK, "~OK"};
constexpr Button kCancel{MBID_CANCEL, "~Cancel"};
constexpr Button kAbort{MBID_ABORT, "~Abort"};
constexpr Button kRetry{MBID_RETRY, "~Retry"};
constexpr Button kIgnore{MBID_IGNORE, "~Ignore"};
constexpr Button kYes{MBID_YES, "~Yes"};
constexpr Button kNo{MBID_NO, "~No"};
constexpr Button kEnter{MBID_ENTER, "~Enter"};
constexpr Button kHelp{MBID_HELP, "~Help"};

LONG Width(std::string_view text) { return pm::draw::TextWidth(text); }

bool Has(const std::vector<Button>& buttons, USHORT id)
{
    return std::any_of(buttons.begin(), buttons.end(), [id](const Button& b) { return b.id == id; });
}

std::vector<Button> SetOf(USHORT flStyle)
{
    switch (flStyle & 0x000F) {
    case MB_OK: return {kOk};
    case MB_OKCANCEL: return {kOk, kCancel};
    case MB_RETRYCANCEL: return {kRetry, kCancel};
    case MB_ABORTRETRYIGNORE: return {kAbort, kRetry, kIgnore};
    case MB_YESNO: return {kYes, kNo};
    case MB_YESNOCANCEL: return {kYes, kNo, kCancel};
    case MB_CANCEL: return {kCancel};
    case MB_ENTER: return {kEnter};
    case MB_ENTERCANCEL: return {kEnter, kCancel};
    default: return {};
    }
}

} // namespace

std::vector<Button> ButtonsOf(USHORT flStyle)
{
    std::vector<Button> buttons = SetOf(flStyle);
    // An unknown set stays empty even with MB_HELP, since WinMessageBox takes emptiness as the
    // sign of a bad style.
    if (!buttons.empty() && (flStyle & MB_HELP))
        buttons.push_back(kHelp);
    return buttons;
}

std::size_t DefaultIndex(USHORT flStyle, std::size_t count)
{
    std::size_t index = 0;
    switch (flStyle & 0x0F00) {
    case MB_DEFBUTTON2: index = 1; break;
    case MB_DEFBUTTON3: index = 2; break;
    default: break;
    }
    // The count includes Help: MB_DEFBUTTON3 with MB_OKCANCEL gives 2 of 2 and falls back to 0,
    // but with MB_HELP added it selects Help.
    return index < count ? index : 0;
}

USHORT EscapeAnswer(const std::vector<Button>& buttons)
{
    if (Has(buttons, MBID_CANCEL))
        return MBID_CANCEL;
    if (Has(buttons, MBID_NO))
        return MBID_NO;
    return 0;
}

USHORT MnemonicAnswer(const std::vector<Button>& buttons, char ch)
{
    // The cast matters: tolower is undefined for a negative char other than EOF.
    const int wanted = std::tolower(static_cast<unsigned char>(ch));
    for (const Button& b : buttons) {
        const pm::draw::Mnemonic m = pm::draw::SplitMnemonic(b.text);
        if (m.index < m.text.size() && std::tolower(static_cast<unsigned char>(m.text[m.index])) == wanted)
            return b.id;
    }
    return 0;
}

SHORT IconOf(USHORT flStyle)
{
    switch (flStyle & 0x00F0) {
    case MB_ICONQUESTION: return SPTR_ICONQUESTION;
    case MB_ICONEXCLAMATION: return SPTR_ICONWARNING;
    case MB_ICONASTERISK: return SPTR_ICONINFORMATION;
    case MB_ICONHAND: return SPTR_ICONERROR;
    default: return 0;
    }
}

std::vector<std::string> WrapText(std::string_view text, LONG width)
{
    // The system font's advances are whole pixels and a text's width is their sum.
    static const auto advances = [] {
        std::array<LONG, 256> a{};
        for (int b = 0; b < 256; ++b)
            a[static_cast<std::size_t>(b)] = Width(std::string(1, static_cast<char>(b)));
        return a;
    }();
    return pm::controls::WrapText(text, width, [](unsigned char b) { return advances[b]; });
}

Layout LayOut(std::string_view text, std::string_view caption, bool icon, const std::vector<Button>& buttons,
              LONG max_cy)
{
    Layout l;
    l.lines = WrapText(text, kMaxTextWidth);
    const LONG line_height = pm::draw::SystemFont().height;
    // The text stands from the top down: a box cut at its bottom would show the end instead.
    const LONG room = max_cy - (3 * kMargin + kButtonHeight);
    const auto fit = static_cast<std::size_t>(std::max<LONG>(1, room / line_height));
    if (l.lines.size() > fit)
        l.lines.resize(fit);
    LONG text_cx = 0;
    for (const auto& line : l.lines)
        text_cx = std::max(text_cx, Width(line));
    const LONG text_cy = static_cast<LONG>(l.lines.size()) * line_height;

    LONG button_cx = kButtonMinWidth;
    for (const Button& b : buttons)
        button_cx = std::max(button_cx, pm::draw::TextWidth(b.text, pm::draw::kMnemonic) + 2 * kButtonPadding);
    const auto count = static_cast<LONG>(buttons.size());
    const LONG row_cx = count * button_cx + std::max<LONG>(count - 1, 0) * kButtonGap;

    const LONG body_cx = (icon ? kIconSize + kIconGap : 0) + text_cx;
    const LONG body_cy = std::max(icon ? kIconSize : 0, text_cy);
    // The caption stands in the title bar, beside nothing but its margins.
    const LONG caption_cx = Width(caption) + 2 * kTitleBarHeight;
    l.cx = std::max({kMinWidth, body_cx + 2 * kMargin, row_cx + 2 * kMargin, caption_cx});
    l.cy = kMargin + kButtonHeight + kMargin + body_cy + kMargin;

    // The icon and the text together, centred across; both start at the top of the body.
    const LONG body_left = (l.cx - body_cx) / 2;
    const LONG body_top = l.cy - kMargin;
    if (icon)
        l.icon = RECTL{body_left, body_top - kIconSize, body_left + kIconSize, body_top};
    const LONG text_left = body_left + (icon ? kIconSize + kIconGap : 0);
    l.text = RECTL{text_left, body_top - text_cy, text_left + text_cx, body_top};

    LONG x = (l.cx - row_cx) / 2;
    for (LONG i = 0; i < count; ++i, x += button_cx + kButtonGap)
        l.buttons.push_back(RECTL{x, kMargin, x + button_cx, kMargin + kButtonHeight});
    return l;
}

} // namespace pm::controls::message_box
