// WC_MLE: the window procedure of the multi-line edit control (see mle.h), over MleText.
//
// Layout: a row is a text line, or with MLS_WORDWRAP a part of one that fits the width. Widths are
// sums of whole-pixel glyph advances of the system font, one per byte (no kerning), so a line's
// width grows by exactly the inserted characters' advances. That lets an insertion at the cursor
// keep the cursor's x and its line's width up to date in O(inserted) instead of measuring the line,
// and keep the widest line (the horizontal range) as a running maximum; only edits that may have
// shrunk the widest line mark it for a full measure, done once at the next paint. The text keeps
// the sums of these widths per block (MleText::SetWidths), so a width along a line, or the offset
// at an x, costs a walk down its tree however long the line; with wrapping, MleRows keeps where the
// rows of the lines in use start. Painting, hit testing, cursor motion and scrolling thus cost what
// is visible, not the length of the line they are in.
//
// Painting: edits and cursor moves only record what to do. The invalid area is told to the window
// manager when it grows beyond what is already waiting, and scrolling the cursor into view, the
// scroll bars and the drawing all happen at WM_PAINT, which the window manager makes at the
// display's pace; so a load of one character per message costs one paint per frame, of the rows
// that changed.
#include "mle.h"

#include "clipboard.h"
#include "draw.h"
#include "mle_rows.h"
#include "mle_text.h"
#include "predefined_classes.h"
#include "scrollbar.h"
#include "system_font.h"
#include "window_registry.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace pm::controls {
namespace {

using pm::draw::Canvas;

constexpr LONG kMargin = 2;    // between the border and the text
constexpr int kTabSpaces = 4; // a tab is this many blanks wide, wherever it stands
// The control's own timer, among the system's: it sets the primary selection.
constexpr USHORT TID_PRIMARY = 0xFFF0;
constexpr ULONG kPrimaryPeriodMs = 100;

// Glyph and advance of every byte of code page 850 in the system font.
struct ByteGlyphs {
    std::array<unsigned long, 256> glyph{};
    std::array<LONG, 256> advance{};
    std::array<std::uint16_t, 256> width{}; // the same, as the text keeps them
    std::array<bool, 256> drawn{};

    ByteGlyphs()
    {
        cairo_scaled_font_t* font = pm::draw::SystemScaledFont();
        for (int b = 0; b < 256; ++b) {
            const std::string utf8 = pm::draw::ToUtf8(std::string(1, static_cast<char>(b)));
            if (utf8.empty())
                continue;
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.c_str(), static_cast<int>(utf8.size()), &glyphs,
                                                 &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
                count > 0) {
                cairo_text_extents_t te;
                cairo_scaled_font_glyph_extents(font, glyphs, 1, &te);
                glyph[b] = glyphs[0].index;
                advance[b] = static_cast<LONG>(te.x_advance + 0.5);
                drawn[b] = true;
            }
            cairo_glyph_free(glyphs);
        }
        advance['\t'] = kTabSpaces * advance[' '];
        advance['\r'] = 0;
        for (int b = 0; b < 256; ++b)
            width[b] = static_cast<std::uint16_t>(std::clamp<LONG>(advance[b], 0, 0xFFFF));
    }
};

const ByteGlyphs& Glyphs()
{
    // Built at the first call, when the font is measured, and kept for the life of the process.
    static const ByteGlyphs glyphs;
    return glyphs;
}

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
LONG Advance(char c) { return Glyphs().advance[static_cast<unsigned char>(c)]; }

LONG WidthOf(std::string_view s)
{
    LONG w = 0;
    for (char c : s)
        w += Advance(c);
    return w;
}

// A place in the view by text line and row within it. The row index depends on the wrapping width,
// so SetTop clamps it again before storing a new top.
struct RowPos {
    std::size_t line = 0;
    std::size_t row = 0; // within the line; always 0 without MLS_WORDWRAP
    bool operator==(const RowPos&) const = default;
};

struct Mle {
    HWND hwnd = 0;
    LONG cx = 0, cy = 0; // the window's size, kept from WM_CREATE and WM_SIZE: asked at every insertion
    RECTL area{};        // inside the border and the bars, kept with the size
    ULONG style = 0;
    USHORT id = 0;
    MleText text;
    MleRows rows; // with MLS_WORDWRAP
    // Child windows made by Create, 0 where the style asks for no bar; PlaceBars and ShowBar test
    // for that.
    HWND vbar = 0, hbar = 0;

    // The view.
    RowPos top;
    LONG left = 0; // pixels scrolled to the left
    bool reveal = false; // scroll the cursor into view at the next layout
    LONG goal_x = -1;    // the x that Up and Down keep; -1: the cursor's own
    bool focused = false;
    bool cursor_on = false;
    bool dragging = false;
    bool primary_due = false;   // the selection changed since the primary selection was last set
    bool primary_timer = false; // TID_PRIMARY runs
    // Stays true after the first edit until MLM_SETCHANGED clears it, so the owner gets one
    // MLN_CHANGE for a run of edits.
    bool changed = false;
    LineEnds export_ends = LineEnds::crlf;
    // The caller's memory, set by MLM_SETIMPORTEXPORT and neither copied nor freed here. It must
    // outlive the MLM_EXPORT messages that write into it.
    char* ie_buffer = nullptr;
    ULONG ie_size = 0;

    // The widest line, and the cursor's line as far as an insertion at the cursor needs it.
    LONG widest = 0;
    bool widest_dirty = false;
    struct {
        // Besides this flag, a reader must compare cursor with the text's present cursor: moving
        // the cursor leaves the flag set. Wrapped text does not use the cache.
        bool valid = false;
        std::size_t line = 0;
        std::size_t cursor = 0;
        LONG cursor_x = 0;
        LONG line_width = 0;
    } at_cursor;

    // The area already told to the window manager since the last paint.
    bool pending = false;
    // The box around the rectangles passed on since the last paint, meaningful while pending is
    // true.
    RECTL pending_rect{};
    // What the scroll bars last showed, so that unchanged values cost no message.
    std::array<LONG, 4> vbar_shown{-1, -1, -1, -1}, hbar_shown{-1, -1, -1, -1};

    bool Wrap() const { return (style & MLS_WORDWRAP) != 0; }
};

// The last control a thread asked for: a load sends every character to the same one.
thread_local HWND t_last_hwnd = 0;
thread_local Mle* t_last_mle = nullptr;

// A found pointer is remembered together with its handle; a null result is not, so a window asked
// about before it has an Mle is looked up again the next time.
Mle* Get(HWND hwnd)
{
    if (hwnd == t_last_hwnd && t_last_mle)
        return t_last_mle;
    Mle* m = static_cast<Mle*>(WinQueryWindowPtr(hwnd, QWL_USER));
    if (m) {
        t_last_hwnd = hwnd;
        t_last_mle = m;
    }
    return m;
}

// Must run before the Mle is deleted, or Get would go on handing out the old pointer for that
// handle.
void Forget(HWND hwnd)
{
    if (t_last_hwnd == hwnd) {
        t_last_hwnd = 0;
        t_last_mle = nullptr;
    }
}

LONG LineHeight() { return pm::draw::SystemFont().height; }

RECTL WindowRect(const Mle& m) { return RECTL{0, 0, m.cx, m.cy}; }

// Inside the border and the bars: kept with the size, since every insertion asks for it.
RECTL ClientArea(const Mle& m) { return m.area; }

void KeepArea(Mle& m)
{
    RECTL r = WindowRect(m);
    if (m.style & MLS_BORDER) {
        r.xLeft += 1;
        r.yBottom += 1;
        r.xRight -= 1;
        r.yTop -= 1;
    }
    if (m.style & MLS_VSCROLL)
        r.xRight -= ScrollBarThickness();
    if (m.style & MLS_HSCROLL)
        r.yBottom += ScrollBarThickness();
    r.xRight = std::max(r.xRight, r.xLeft);
    r.yTop = std::max(r.yTop, r.yBottom);
    m.area = r;
    // Rows of the lines in view and of the cursor's line are kept, with room to spare.
    const std::size_t rows = static_cast<std::size_t>(std::max<LONG>(1, (r.yTop - r.yBottom) / LineHeight()));
    m.rows.SetCapacity(2 * rows + 16);
    m.rows.SetWidth(std::max<LONG>(1, r.xRight - r.xLeft - 2 * kMargin));
}

LONG TextLeft(const Mle& m) { return ClientArea(m).xLeft + kMargin; }
// At least 1, so the wrapping and scrolling sums have a positive width even in an empty area.
LONG TextWidth(const Mle& m) { return std::max<LONG>(1, ClientArea(m).xRight - ClientArea(m).xLeft - 2 * kMargin); }
std::size_t VisibleRows(const Mle& m)
{
    const RECTL a = ClientArea(m);
    // Counts whole rows: an area 100 high with rows of 16 holds 6. The 4 pixels left over show
    // part of a seventh, which is why Paint goes one row further. The result is at least 1, so
    // subtracting rows and paging keep working in a tiny window.
    return static_cast<std::size_t>(std::max<LONG>(1, (a.yTop - a.yBottom) / LineHeight()));
}

LONG Width(const Mle& m, std::size_t from, std::size_t to)
{
    if (to <= from)
        return 0;
    return static_cast<LONG>(m.text.Width(from, to));
}

// A row is a line without wrapping; with it, the rows are MleRows' (they end after the last blank
// that fits, or inside a word too long for a row of its own). A row past the line's last is its last.
std::pair<std::size_t, std::size_t> RowBounds(Mle& m, RowPos p)
{
    if (!m.Wrap())
        return {m.text.LineStart(p.line), m.text.LineEnd(p.line)};
    const std::size_t row = m.rows.Has(m.text, p.line, p.row) ? p.row : m.rows.Count(m.text, p.line) - 1;
    const std::size_t from = m.rows.Start(m.text, p.line, row);
    const std::size_t to = m.rows.Has(m.text, p.line, row + 1) ? m.rows.Start(m.text, p.line, row + 1)
                                                              : m.text.LineEnd(p.line);
    return {from, to};
}

RowPos RowOf(Mle& m, std::size_t offset)
{
    RowPos p{m.text.LineOf(offset), 0};
    if (m.Wrap())
        p.row = m.rows.RowOf(m.text, p.line, offset);
    return p;
}

bool NextRow(Mle& m, RowPos& p)
{
    if (m.Wrap() && m.rows.Has(m.text, p.line, p.row + 1)) {
        ++p.row;
        return true;
    }
    if (p.line + 1 >= m.text.LineCount())
        return false;
    p = RowPos{p.line + 1, 0};
    return true;
}

bool PrevRow(Mle& m, RowPos& p)
{
    if (p.row > 0) {
        --p.row;
        return true;
    }
    if (p.line == 0)
        return false;
    --p.line;
    p.row = m.Wrap() ? m.rows.Count(m.text, p.line) - 1 : 0;
    return true;
}

// Rows from a to b, b at or after a; stops counting at limit.
std::size_t RowsBetween(Mle& m, RowPos a, RowPos b, std::size_t limit)
{
    if (!m.Wrap())
        return std::min(b.line - std::min(a.line, b.line), limit);
    std::size_t n = 0;
    while (!(a == b) && n < limit && NextRow(m, a))
        ++n;
    return n;
}

// The first offset from `from` on whose character's right edge is at least x pixels from from: the
// characters before it end left of x. to when none up to to does.
std::size_t FirstReaching(const Mle& m, std::size_t from, std::size_t to, std::int64_t x)
{
    if (x <= 0)
        return from;
    const std::size_t beyond = m.text.OffsetBeyond(m.text.WidthBefore(from) + x - 1);
    return std::clamp(beyond - 1, from, to);
}

// The offset in a row nearest to x pixels from the row's start.
std::size_t OffsetInRow(Mle& m, RowPos p, LONG x)
{
    const auto [from, to] = RowBounds(m, p);
    // Every character left of the one that reaches x has its middle left of x.
    std::size_t offset = FirstReaching(m, from, to, x);
    LONG at = Width(m, from, offset);
    const auto [a, b] = m.text.Views(offset, to - offset);
    for (const std::string_view part : {a, b})
        for (char c : part) {
            // Pixel x is [x, x + 1): it lies in the left half while it starts left of the middle.
            const LONG adv = Advance(c);
            if (2 * (x - at) < adv)
                return offset;
            at += adv;
            ++offset;
        }
    // A wrapped row's last character belongs to the next row's start.
    if (m.Wrap() && to < m.text.LineEnd(p.line) && offset > from)
        return offset - 1;
    return offset;
}

// The cursor's x from its row's start.
LONG CursorX(Mle& m)
{
    if (!m.Wrap()) {
        // Without wrapping the answer comes from the cache while the cursor is where it was
        // measured. Otherwise the whole line is measured and the cache filled, which Insert counts
        // on to start its quick path.
        if (m.at_cursor.valid && m.at_cursor.cursor == m.text.Cursor())
            return m.at_cursor.cursor_x;
        const std::size_t line = m.text.LineOf(m.text.Cursor());
        const std::size_t start = m.text.LineStart(line);
        m.at_cursor.valid = true;
        m.at_cursor.line = line;
        m.at_cursor.cursor = m.text.Cursor();
        m.at_cursor.cursor_x = Width(m, start, m.text.Cursor());
        m.at_cursor.line_width = m.at_cursor.cursor_x + Width(m, m.text.Cursor(), m.text.LineEnd(line));
        // Keeps the running maximum at least as large as each line measured here.
        m.widest = std::max(m.widest, m.at_cursor.line_width);
        return m.at_cursor.cursor_x;
    }
    // With wrapping x is measured afresh from the row's start, since an edit may have moved the
    // breaks.
    const RowPos p = RowOf(m, m.text.Cursor());
    return Width(m, RowBounds(m, p).first, m.text.Cursor());
}

void Damage(Mle& m, RECTL r)
{
    // Clipping comes first, so callers may pass rectangles that reach outside the view; one with
    // nothing left is dropped.
    const RECTL area = ClientArea(m);
    r.xLeft = std::max(r.xLeft, area.xLeft);
    r.yBottom = std::max(r.yBottom, area.yBottom);
    r.xRight = std::min(r.xRight, area.xRight);
    r.yTop = std::min(r.yTop, area.yTop);
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom)
        return;
    const RECTL& p = m.pending_rect;
    if (m.pending && r.xLeft >= p.xLeft && r.xRight <= p.xRight && r.yBottom >= p.yBottom && r.yTop <= p.yTop)
        return;
    // p refers to pending_rect itself. The new rectangle is complete before it is assigned, so the
    // old edges are still there to be read.
    m.pending_rect = m.pending ? RECTL{std::min(p.xLeft, r.xLeft), std::min(p.yBottom, r.yBottom),
                                       std::max(p.xRight, r.xRight), std::max(p.yTop, r.yTop)}
                               : r;
    m.pending = true;
    WinInvalidateRect(m.hwnd, &r, FALSE);
}

void DamageAll(Mle& m) { Damage(m, ClientArea(m)); }

// The rows on screen of a line without wrapping: the row's index from the top, or -1 when the line
// is above the view.
LONG RowOnScreen(const Mle& m, std::size_t line)
{
    if (line < m.top.line)
        return -1;
    // The cap keeps the product with the row height small for a line far below. One row past
    // VisibleRows already lies wholly beneath the area, so Damage drops it.
    return static_cast<LONG>(std::min<std::size_t>(line - m.top.line, VisibleRows(m) + 1));
}

// From the row of offset down to the bottom of the view.
void DamageFrom(Mle& m, std::size_t offset)
{
    const RECTL area = ClientArea(m);
    // With wrapping an edit may shift the breaks and the number of rows, so the whole view is
    // redrawn instead of working out which rows moved.
    if (m.Wrap()) {
        DamageAll(m);
        return;
    }
    const LONG row = RowOnScreen(m, m.text.LineOf(offset));
    // A change above the view can move each row in it up or down.
    if (row < 0) {
        DamageAll(m);
        return;
    }
    Damage(m, RECTL{area.xLeft, area.yBottom, area.xRight, area.yTop - row * LineHeight()});
}

void DamageCursor(Mle& m)
{
    // Without the focus no cursor is drawn, so nothing is damaged. Focus depends on this test and
    // sets the flag for the moment of the call.
    if (m.Wrap() || !m.focused) {
        if (m.focused)
            DamageFrom(m, m.text.Cursor());
        return;
    }
    const LONG row = RowOnScreen(m, m.text.LineOf(m.text.Cursor()));
    if (row < 0)
        return;
    const LONG x = TextLeft(m) + CursorX(m) - m.left;
    const LONG top = ClientArea(m).yTop - row * LineHeight();
    // A little wider than the 2 pixels Paint fills, from x - 2 to x + 3, so that the column beside
    // the cursor is redrawn with it.
    Damage(m, RECTL{x - 2, top - LineHeight(), x + 3, top});
}

void Notify(Mle& m, USHORT code)
{
    // Sent, not posted: the owner's handler runs before this returns and may send messages back,
    // so the state must be consistent before the call.
    if (const HWND owner = WinQueryWindow(m.hwnd, QW_OWNER, FALSE))
        WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(m.id, code), MPFROMHWND(m.hwnd));
}

void MarkChanged(Mle& m)
{
    if (!m.changed) {
        // Set before the notice, so an edit the owner makes while handling it does not send a
        // second one.
        m.changed = true;
        Notify(m, MLN_CHANGE);
    }
}

// The widest of the lines from `first` to `last` as they are now, and the sum of their widths. The
// lines between the two are an insertion's own and are measured in one pass.
std::pair<LONG, std::int64_t> MeasureLines(const Mle& m, std::size_t first, std::size_t last)
{
    LONG widest = 0;
    std::int64_t total = 0;
    auto add = [&](std::int64_t w) {
        total += w;
        widest = std::max(widest, static_cast<LONG>(w));
    };
    add(m.text.Width(m.text.LineStart(first), m.text.LineEnd(first)));
    if (last == first)
        return {widest, total};
    if (last > first + 1) {
        const std::size_t from = m.text.LineStart(first + 1), to = m.text.LineStart(last);
        const auto [a, b] = m.text.Views(from, to - from);
        std::int64_t line = 0;
        for (const std::string_view part : {a, b})
            for (char c : part) {
                if (c == '\r') {
                    add(line);
                    line = 0;
                } else {
                    line += Advance(c);
                }
            }
    }
    add(m.text.Width(m.text.LineStart(last), m.text.LineEnd(last)));
    return {widest, total};
}

// After any edit other than a plain insertion at the cursor: the lines it touched are measured and
// redrawn from the first down. The widest line needs a full measure only when the edit shrank a
// line that may have been the widest.
void Edited(Mle& m, const TextChange& c)
{
    if (c.Empty())
        return;
    m.at_cursor.valid = false;
    if (m.Wrap())
        m.rows.Edited(m.text, c);
    if (!m.widest_dirty) {
        const std::size_t first = m.text.LineOf(c.start);
        const auto [widest, total] = MeasureLines(m, first, first + c.breaks_inserted);
        // The lines the edit touched were together as wide as these, less what came in, plus what went.
        const std::int64_t before = total - c.width_inserted + c.width_removed;
        if (widest >= m.widest)
            m.widest = widest;
        else if (before >= m.widest)
            m.widest_dirty = true;
    }
    DamageFrom(m, c.start);
    m.reveal = true;
    m.goal_x = -1;
    MarkChanged(m);
}

// Inserts text at the cursor: the count inserted.
std::size_t Insert(Mle& m, const char* s, Origin origin)
{
    if (!s || !*s)
        return 0;
    const bool plain = !m.Wrap() && !m.text.HasSelection() && !std::strpbrk(s, "\r\n");
    if (plain && !m.at_cursor.valid)
        CursorX(m);
    if (plain && m.at_cursor.valid && m.at_cursor.cursor == m.text.Cursor()) {
        // The cursor's line grows by the text's advances and nothing else moves.
        const LONG x_before = m.at_cursor.cursor_x;
        const std::size_t line = m.at_cursor.line;
        const TextChange c = m.text.Insert(s, origin);
        if (c.Empty()) {
            // Refused for the limit, a key as much as a program's text; a read-only text refuses
            // the user without overflowing.
            if (!(origin == Origin::user && m.text.ReadOnly()))
                Notify(m, MLN_TEXTOVERFLOW);
            return 0;
        }
        const LONG w = WidthOf(std::string_view(s, c.inserted));
        m.at_cursor.cursor += c.inserted;
        m.at_cursor.cursor_x += w;
        m.at_cursor.line_width += w;
        m.widest = std::max(m.widest, m.at_cursor.line_width);
        const LONG row = RowOnScreen(m, line);
        if (row >= 0) {
            const RECTL area = ClientArea(m);
            const LONG top = area.yTop - row * LineHeight();
            Damage(m, RECTL{TextLeft(m) + x_before - m.left - 2, top - LineHeight(), area.xRight, top});
        }
        m.reveal = true;
        m.goal_x = -1;
        MarkChanged(m);
        return c.inserted;
    }
    const std::size_t length_before = m.text.Length();
    const TextChange c = m.text.Insert(s, origin);
    if (c.Empty()) {
        if (m.text.Length() == length_before && !(origin == Origin::user && m.text.ReadOnly()))
            Notify(m, MLN_TEXTOVERFLOW);
        return 0;
    }
    Edited(m, c);
    return c.inserted;
}

std::size_t Delete(Mle& m, std::size_t start, std::size_t count, Origin origin)
{
    const TextChange c = m.text.Delete(start, count, origin);
    Edited(m, c);
    return c.removed;
}

std::size_t DeleteSelection(Mle& m, Origin origin)
{
    // The 0 for no selection is what the key handling tests to fall back to deleting a single
    // character.
    if (!m.text.HasSelection())
        return 0;
    const std::size_t from = m.text.SelectionStart();
    return Delete(m, from, m.text.SelectionEnd() - from, origin);
}

// The selection becomes the primary selection, as X toolkits make it: once a drag ends, and at
// most once a timer period while keys extend it, so that a selection of many steps costs one copy
// a period, not one a step.
void SendPrimary(Mle& m)
{
    m.primary_due = false;
    const std::size_t n = m.text.SelectionEnd() - m.text.SelectionStart();
    if (n > 0 && n <= pm::win::MaxClipboardText())
        pm::win::SetPrimaryText(m.text.Text(m.text.SelectionStart(), n, LineEnds::crlf));
}

void PrimaryChanged(Mle& m)
{
    m.primary_due = true;
    if (!m.primary_timer)
        m.primary_timer = WinStartTimer(WinInitialize(0), m.hwnd, TID_PRIMARY, kPrimaryPeriodMs) != 0;
}

void PrimaryTimer(Mle& m)
{
    WinStopTimer(WinInitialize(0), m.hwnd, TID_PRIMARY);
    m.primary_timer = false;
    if (m.primary_due && !m.dragging)
        SendPrimary(m);
}

void SetSelection(Mle& m, std::size_t anchor, std::size_t cursor)
{
    const std::size_t old_from = m.text.SelectionStart(), old_to = m.text.SelectionEnd();
    const std::size_t old_cursor = m.text.Cursor();
    m.text.SetSelection(anchor, cursor);
    if (old_from == m.text.SelectionStart() && old_to == m.text.SelectionEnd() && old_cursor == m.text.Cursor())
        return;
    // The old and the new selection and cursor are redrawn.
    if (old_from != old_to || m.text.HasSelection()) {
        DamageFrom(m, std::min({old_from, m.text.SelectionStart(), old_cursor}));
    } else {
        const std::size_t now = m.text.Cursor();
        m.text.SetCursor(old_cursor);
        DamageCursor(m);
        m.text.SetCursor(now);
        DamageCursor(m);
    }
    m.cursor_on = true;
    m.reveal = true;
    if (m.text.HasSelection() && (old_from != m.text.SelectionStart() || old_to != m.text.SelectionEnd()))
        PrimaryChanged(m);
}

void MoveCursor(Mle& m, std::size_t to, bool extend)
{
    // Keeping the anchor stretches the selection to the new place; passing the same offset twice
    // leaves none.
    SetSelection(m, extend ? m.text.Anchor() : to, to);
}

void MeasureWidest(Mle& m)
{
    if (!m.widest_dirty)
        return;
    m.widest_dirty = false;
    // Few long lines are measured from the text's sums, many short ones in one pass.
    if (m.text.LineCount() <= m.text.Length() / 1024 + 1) {
        m.widest = 0;
        for (std::size_t line = 0; line < m.text.LineCount(); ++line)
            m.widest = std::max(m.widest, Width(m, m.text.LineStart(line), m.text.LineEnd(line)));
        return;
    }
    LONG widest = 0, line = 0;
    const auto [a, b] = m.text.Views(0, m.text.Length());
    for (const std::string_view part : {a, b})
        for (char c : part) {
            if (c == '\r') {
                widest = std::max(widest, line);
                line = 0;
            } else {
                line += Advance(c);
            }
        }
    m.widest = std::max(widest, line);
}

// Positions travel in SHORTs: a larger range is shown scaled down.
LONG BarScale(LONG range) { return range > 32767 ? (range + 32766) / 32767 : 1; }

void ShowBar(HWND bar, std::array<LONG, 4>& shown, LONG pos, LONG range, LONG visible, LONG total)
{
    if (!bar)
        return;
    // One divisor serves all four numbers, so their proportions hold and the scroll handlers can
    // multiply back. For 100000 lines it is (100000 + 32766) / 32767 = 4, and the total is shown
    // as 25000.
    const LONG scale = BarScale(std::max(range, total));
    const std::array<LONG, 4> now{pos / scale, range / scale, visible / scale, total / scale};
    if (now == shown)
        return;
    shown = now;
    WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(now[0]), MPFROM2SHORT(0, now[1]));
    WinSendMsg(bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(now[2], now[3]), nullptr);
}

std::size_t MaxTopLine(const Mle& m)
{
    const std::size_t lines = m.text.LineCount(), rows = VisibleRows(m);
    return m.Wrap() ? lines - 1 : (lines > rows ? lines - rows : 0);
}

LONG MaxLeft(Mle& m)
{
    if (m.Wrap())
        return 0;
    // The exact width is needed here, so a pending full measure is done first.
    MeasureWidest(m);
    return std::max<LONG>(0, m.widest + 2 - TextWidth(m)); // room for the cursor behind the widest line
}

void SetTop(Mle& m, RowPos top)
{
    top.line = std::min(top.line, MaxTopLine(m));
    if (!m.Wrap())
        top.row = 0;
    else if (!m.rows.Has(m.text, top.line, top.row))
        top.row = m.rows.Count(m.text, top.line) - 1;
    if (top == m.top)
        return;
    m.top = top;
    DamageAll(m);
}

void SetLeft(Mle& m, LONG left)
{
    // MaxLeft is at least 0, which std::clamp requires of its upper bound.
    left = std::clamp<LONG>(left, 0, MaxLeft(m));
    if (left == m.left)
        return;
    m.left = left;
    DamageAll(m);
}

void Reveal(Mle& m)
{
    const RowPos cursor = RowOf(m, m.text.Cursor());
    const std::size_t rows = VisibleRows(m);
    if (cursor.line < m.top.line || (cursor.line == m.top.line && cursor.row < m.top.row)) {
        SetTop(m, cursor);
    } else if (RowsBetween(m, m.top, cursor, rows) >= rows) {
        RowPos top = cursor;
        for (std::size_t i = 1; i < rows && PrevRow(m, top); ++i) {
        }
        SetTop(m, top);
    }
    if (!m.Wrap()) {
        // Scrolls by part of the width, so that typing at an edge does not scroll with each
        // character. With a width of 200, a cursor at 500 beyond the right edge asks for left =
        // 350 and stands 150 in; one at 100 beyond the left edge gives 50 and stands 50 in.
        // SetLeft may clamp the result.
        const LONG x = CursorX(m), width = TextWidth(m);
        if (x < m.left)
            SetLeft(m, std::max<LONG>(0, x - width / 4));
        else if (x > m.left + width - 2)
            SetLeft(m, x - width * 3 / 4);
    }
}

// Everything the view owes since the last paint: the widest line, the cursor in view, the bars.
void Layout(Mle& m)
{
    // The order matters: the measure fixes the horizontal range, the view is then pulled back into
    // a text that may have shrunk, the cursor is brought in, and the bars are told the final
    // position.
    MeasureWidest(m);
    if (m.top.line > MaxTopLine(m))
        SetTop(m, RowPos{MaxTopLine(m), 0});
    if (m.left > MaxLeft(m))
        SetLeft(m, MaxLeft(m));
    if (m.reveal) {
        // Used up once, so that the user can then scroll away from the cursor without the next
        // paint pulling the view back.
        m.reveal = false;
        Reveal(m);
    }
    const LONG lines = static_cast<LONG>(std::min<std::size_t>(m.text.LineCount(), 0x7FFFFFFF));
    const LONG rows = static_cast<LONG>(VisibleRows(m));
    ShowBar(m.vbar, m.vbar_shown, static_cast<LONG>(m.top.line), static_cast<LONG>(MaxTopLine(m)),
            std::min(rows, lines), lines);
    const LONG width = TextWidth(m);
    ShowBar(m.hbar, m.hbar_shown, m.left, MaxLeft(m), width, std::max(width, m.widest + 2));
}

void PlaceBars(Mle& m)
{
    const RECTL r = WindowRect(m);
    const LONG border = (m.style & MLS_BORDER) ? 1 : 0;
    const LONG t = ScrollBarThickness();
    // The vertical bar stands on top of the horizontal one, and the horizontal one stops short of
    // the vertical. The square left between them is filled by Paint.
    const LONG bottom = border + ((m.style & MLS_HSCROLL) ? t : 0);
    if (m.vbar)
        WinSetWindowPos(m.vbar, 0, static_cast<SHORT>(r.xRight - border - t), static_cast<SHORT>(bottom),
                        static_cast<SHORT>(t), static_cast<SHORT>(std::max<LONG>(0, r.yTop - border - bottom)),
                        SWP_MOVE | SWP_SIZE);
    if (m.hbar)
        WinSetWindowPos(m.hbar, 0, static_cast<SHORT>(border), static_cast<SHORT>(border),
                        static_cast<SHORT>(std::max<LONG>(0, r.xRight - 2 * border - ((m.style & MLS_VSCROLL) ? t : 0))),
                        static_cast<SHORT>(t), SWP_MOVE | SWP_SIZE);
}

void DrawRow(const Mle& m, const Canvas& c, RowPos p, std::pair<std::size_t, std::size_t> bounds, LONG top,
             const RECTL& area)
{
    cairo_t* cr = c.cairo();
    const ByteGlyphs& g = Glyphs();
    const LONG x0 = TextLeft(m) - m.left;
    const LONG baseline = top - pm::draw::SystemFont().ascent;
    const std::size_t sel_from = m.text.SelectionStart(), sel_to = m.text.SelectionEnd();
    std::vector<cairo_glyph_t> normal, selected;
    // From the first character that reaches into the area to the first one past it.
    std::size_t offset = FirstReaching(m, bounds.first, bounds.second, area.xLeft - x0);
    LONG x = x0 + Width(m, bounds.first, offset);
    const auto [a, b] = m.text.Views(offset, bounds.second - offset);
    for (const std::string_view part : {a, b}) {
        for (char ch : part) {
            if (x > area.xRight)
                break;
            const auto u = static_cast<unsigned char>(ch);
            const LONG adv = g.advance[u];
            const bool in_sel = offset >= sel_from && offset < sel_to;
            if (x + adv >= area.xLeft && g.drawn[u])
                (in_sel ? selected : normal).push_back(cairo_glyph_t{g.glyph[u], static_cast<double>(x), c.Y(baseline)});
            x += adv;
            ++offset;
        }
    }
    // The selection's part of the row, and a selected line end as a blank's width behind the row; kept
    // to the area, since the row may be far wider than the window's coordinates reach.
    const std::size_t s_from = std::max(sel_from, bounds.first), s_to = std::min(sel_to, bounds.second);
    bool lit = s_from < s_to;
    std::int64_t lit_x0 = x0 + m.text.Width(bounds.first, s_from), lit_x1 = x0 + m.text.Width(bounds.first, s_to);
    const std::size_t line_end = m.text.LineEnd(p.line);
    if (bounds.second == line_end && line_end >= sel_from && line_end < sel_to && line_end < m.text.Length()) {
        const std::int64_t end_x = x0 + m.text.Width(bounds.first, bounds.second);
        if (!lit)
            lit_x0 = end_x;
        lit_x1 = end_x + g.advance[' '];
        lit = true;
    }
    if (lit) {
        const RECTL client = ClientArea(m);
        auto keep = [&](std::int64_t v) {
            return static_cast<LONG>(std::clamp<std::int64_t>(v, client.xLeft - 1, client.xRight + 1));
        };
        pm::draw::FillRect(c, RECTL{keep(lit_x0), top - LineHeight(), keep(lit_x1), top}, pm::draw::kHilite);
    }
    cairo_set_scaled_font(cr, pm::draw::SystemScaledFont());
    if (!normal.empty()) {
        pm::draw::SetColour(c, pm::draw::kText);
        cairo_show_glyphs(cr, normal.data(), static_cast<int>(normal.size()));
    }
    if (!selected.empty()) {
        pm::draw::SetColour(c, pm::draw::kHiliteText);
        cairo_show_glyphs(cr, selected.data(), static_cast<int>(selected.size()));
    }
}

void Paint(Mle& m)
{
    Layout(m);
    m.pending = false;
    RECTL update{};
    HPS hps = WinBeginPaint(m.hwnd, NULLHANDLE, &update);
    const Canvas c = Canvas::ForPaint(hps, m.hwnd);
    if (c.cairo()) {
        const RECTL whole = WindowRect(m);
        const RECTL area = ClientArea(m);
        cairo_save(c.cairo());
        c.Rectangle(area);
        cairo_clip(c.cairo());
        pm::draw::FillRect(c, area, pm::draw::kWindow);
        const std::size_t rows = VisibleRows(m) + 1;
        RowPos p = m.top;
        LONG top = area.yTop;
        for (std::size_t i = 0; i < rows && top > area.yBottom; ++i) {
            if (top - LineHeight() < update.yTop && top > update.yBottom)
                DrawRow(m, c, p, RowBounds(m, p), top, RECTL{std::max(area.xLeft, update.xLeft), 0,
                                                             std::min(area.xRight, update.xRight), 0});
            top -= LineHeight();
            if (!NextRow(m, p))
                break;
        }
        if (m.focused && m.cursor_on) {
            const RowPos cursor = RowOf(m, m.text.Cursor());
            if (!(cursor.line < m.top.line || (cursor.line == m.top.line && cursor.row < m.top.row))) {
                const std::size_t row = RowsBetween(m, m.top, cursor, rows);
                if (row < rows) {
                    const LONG x = TextLeft(m) + CursorX(m) - m.left;
                    const LONG y = area.yTop - static_cast<LONG>(row) * LineHeight();
                    pm::draw::FillRect(c, RECTL{x, y - LineHeight(), x + 2, y}, pm::draw::kText);
                }
            }
        }
        cairo_restore(c.cairo());
        if (m.style & MLS_BORDER)
            pm::draw::DrawBevel(c, whole, pm::draw::Bevel::kSunken);
        if ((m.style & MLS_VSCROLL) && (m.style & MLS_HSCROLL)) {
            const LONG border = (m.style & MLS_BORDER) ? 1 : 0;
            const LONG t = ScrollBarThickness();
            pm::draw::FillRect(c, RECTL{whole.xRight - border - t, border, whole.xRight - border, border + t},
                               pm::draw::kFace);
        }
    }
    WinEndPaint(hps);
}

// Scrolling by rows from the vertical bar or the keyboard; the cursor stays where it is.
void ScrollRows(Mle& m, long delta)
{
    RowPos top = m.top;
    // Stops early at the last row, as the loop below does at the first, so a large delta is
    // harmless. SetTop then applies the limit of the last page.
    for (; delta > 0 && NextRow(m, top); --delta) {
    }
    for (; delta < 0 && PrevRow(m, top); ++delta) {
    }
    SetTop(m, top);
}

MRESULT VScroll(Mle& m, USHORT command, SHORT pos)
{
    // The first Layout uses up a pending reveal, which would otherwise undo this scroll at the
    // next paint. The second one, at the end, moves the bar to the new place.
    Layout(m);
    // A page keeps one row in sight from the page before: 10 visible rows scroll by 9, and a
    // single row by 1.
    const long page = static_cast<long>(std::max<std::size_t>(1, VisibleRows(m) - 1));
    switch (command) {
    case SB_LINEUP:
        ScrollRows(m, -1);
        break;
    case SB_LINEDOWN:
        ScrollRows(m, 1);
        break;
    case SB_PAGEUP:
        ScrollRows(m, -page);
        break;
    case SB_PAGEDOWN:
        ScrollRows(m, page);
        break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: {
        const LONG scale = BarScale(std::max<LONG>(static_cast<LONG>(MaxTopLine(m)),
                                                   static_cast<LONG>(std::min<std::size_t>(m.text.LineCount(), 0x7FFFFFFF))));
        SetTop(m, RowPos{static_cast<std::size_t>(std::max<SHORT>(pos, 0)) * static_cast<std::size_t>(scale), 0});
        break;
    }
    default:
        return nullptr;
    }
    Layout(m);
    return nullptr;
}

MRESULT HScroll(Mle& m, USHORT command, SHORT pos)
{
    Layout(m);
    const LONG step = pm::draw::SystemFont().average_width * 4;
    // Leaves one step of overlap between pages: a width of 200 and a step of 24 move by 176. In a
    // narrow window a page is no less than a step.
    const LONG page = std::max<LONG>(step, TextWidth(m) - step);
    switch (command) {
    case SB_LINELEFT:
        SetLeft(m, m.left - step);
        break;
    case SB_LINERIGHT:
        SetLeft(m, m.left + step);
        break;
    case SB_PAGELEFT:
        SetLeft(m, m.left - page);
        break;
    case SB_PAGERIGHT:
        SetLeft(m, m.left + page);
        break;
    case SB_SLIDERTRACK:
    case SB_SLIDERPOSITION: {
        const LONG width = TextWidth(m);
        // The same maximum as in Layout's call of ShowBar for this bar, so the position multiplies
        // back to pixels.
        const LONG scale = BarScale(std::max(MaxLeft(m), std::max(width, m.widest + 2)));
        SetLeft(m, std::max<SHORT>(pos, 0) * scale);
        break;
    }
    default:
        return nullptr;
    }
    Layout(m);
    return nullptr;
}

// The offset under a point of the window.
std::size_t HitTest(Mle& m, LONG x, LONG y)
{
    Layout(m);
    const RECTL area = ClientArea(m);
    // Integer division rounds towards zero, so points above the area are handled apart. With rows
    // of 16, a point 3 pixels above gives -1 and one 20 pixels above gives -2; without the split
    // the first would count as row 0.
    long row = (area.yTop - y) >= 0 ? (area.yTop - y) / LineHeight() : -1 - (y - area.yTop) / LineHeight();
    RowPos p = m.top;
    for (; row > 0 && NextRow(m, p); --row) {
    }
    for (; row < 0 && PrevRow(m, p); ++row) {
    }
    // Adding left turns the window's x into one measured from the row's start, as OffsetInRow
    // expects.
    return OffsetInRow(m, p, x - TextLeft(m) + m.left);
}

// The selection goes to the desktop's clipboard as the platform's text, with CR LF line ends; the
// count of characters copied, 0 when there is no selection or the clipboard refused it (too large
// for it), which then keeps what it had.
std::size_t CopySelection(Mle& m)
{
    if (!m.text.HasSelection())
        return 0;
    const std::size_t n = m.text.SelectionEnd() - m.text.SelectionStart();
    if (n > pm::win::MaxClipboardText())
        return 0;
    return pm::win::SetClipboardText(m.text.Text(m.text.SelectionStart(), n, LineEnds::crlf)) ? n : 0;
}

std::size_t Paste(Mle& m, Origin origin)
{
    const auto s = pm::win::ClipboardText();
    // A selection is replaced even by an empty clipboard's nothing only when something comes in.
    return s ? Insert(m, s->c_str(), origin) : 0;
}

// A selection that the clipboard refused stays in the text.
std::size_t Cut(Mle& m, Origin origin)
{
    // Tested before copying, so a cut refused for a read-only text leaves the clipboard as it was.
    if (!m.text.HasSelection() || (origin == Origin::user && m.text.ReadOnly()))
        return 0;
    if (!CopySelection(m))
        return 0;
    return DeleteSelection(m, origin);
}

// The cursor one row up or down (count rows), at the x it keeps.
void MoveRows(Mle& m, long count, bool extend)
{
    if (m.goal_x < 0)
        m.goal_x = CursorX(m);
    RowPos p = RowOf(m, m.text.Cursor());
    bool moved = false;
    for (; count > 0 && NextRow(m, p); --count)
        moved = true;
    for (; count < 0 && PrevRow(m, p); ++count)
        moved = true;
    const LONG goal = m.goal_x;
    // If no row could be passed, the cursor was on the first or last row already, and goes to the
    // very start or end of the text.
    if (moved)
        MoveCursor(m, OffsetInRow(m, p, goal), extend);
    else
        MoveCursor(m, count > 0 ? m.text.Length() : (count < 0 ? 0 : m.text.Cursor()), extend);
    m.goal_x = goal;
}

MRESULT Char(Mle& m, MPARAM mp1, MPARAM mp2)
{
    const USHORT fs = SHORT1FROMMP(mp1);
    const USHORT ch = SHORT1FROMMP(mp2);
    const USHORT vk = SHORT2FROMMP(mp2);
    if (fs & KC_KEYUP)
        return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
    const bool shift = fs & KC_SHIFT, ctrl = fs & KC_CTRL;
    if (fs & KC_ALT)
        return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
    const std::size_t cursor = m.text.Cursor();
    if (fs & KC_VIRTUALKEY) {
        const long page = static_cast<long>(std::max<std::size_t>(1, VisibleRows(m) - 1));
        switch (vk) {
        case VK_LEFT:
            if (m.text.HasSelection() && !shift)
                MoveCursor(m, m.text.SelectionStart(), false);
            else
                MoveCursor(m, cursor > 0 ? cursor - 1 : 0, shift);
            m.goal_x = -1;
            return MRFROMSHORT(TRUE);
        case VK_RIGHT:
            if (m.text.HasSelection() && !shift)
                MoveCursor(m, m.text.SelectionEnd(), false);
            else
                MoveCursor(m, std::min(cursor + 1, m.text.Length()), shift);
            m.goal_x = -1;
            return MRFROMSHORT(TRUE);
        case VK_UP:
            MoveRows(m, -1, shift);
            return MRFROMSHORT(TRUE);
        case VK_DOWN:
            MoveRows(m, 1, shift);
            return MRFROMSHORT(TRUE);
        case VK_PAGEUP:
            MoveRows(m, -page, shift);
            ScrollRows(m, -page);
            return MRFROMSHORT(TRUE);
        case VK_PAGEDOWN:
            MoveRows(m, page, shift);
            ScrollRows(m, page);
            return MRFROMSHORT(TRUE);
        case VK_HOME:
            MoveCursor(m, ctrl ? 0 : RowBounds(m, RowOf(m, cursor)).first, shift);
            m.goal_x = -1;
            return MRFROMSHORT(TRUE);
        case VK_END:
            MoveCursor(m, ctrl ? m.text.Length() : RowBounds(m, RowOf(m, cursor)).second, shift);
            m.goal_x = -1;
            return MRFROMSHORT(TRUE);
        case VK_BACKSPACE:
            if (!DeleteSelection(m, Origin::user) && cursor > 0)
                Delete(m, cursor - 1, 1, Origin::user);
            return MRFROMSHORT(TRUE);
        case VK_DELETE:
            if (shift)
                Cut(m, Origin::user);
            else if (!DeleteSelection(m, Origin::user))
                Delete(m, cursor, 1, Origin::user);
            return MRFROMSHORT(TRUE);
        case VK_INSERT:
            if (ctrl)
                CopySelection(m);
            else if (shift)
                Paste(m, Origin::user);
            return MRFROMSHORT(TRUE);
        case VK_NEWLINE:
        case VK_ENTER:
            Insert(m, "\r", Origin::user);
            return MRFROMSHORT(TRUE);
        case VK_TAB:
            if (m.style & MLS_IGNORETAB)
                return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
            Insert(m, "\t", Origin::user);
            return MRFROMSHORT(TRUE);
        default:
            break;
        }
    }
    if (!(fs & KC_CHAR))
        return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
    if (ctrl) {
        switch (ch | 0x20) {
        case 'c':
            CopySelection(m);
            return MRFROMSHORT(TRUE);
        case 'x':
            Cut(m, Origin::user);
            return MRFROMSHORT(TRUE);
        case 'v':
            Paste(m, Origin::user);
            return MRFROMSHORT(TRUE);
        case 'z':
            Edited(m, m.text.Undo(Origin::user));
            return MRFROMSHORT(TRUE);
        case 'a':
            SetSelection(m, 0, m.text.Length());
            return MRFROMSHORT(TRUE);
        default:
            return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
        }
    }
    if (ch < 0x20 || ch > 0xFF || ch == 0x7F)
        return WinDefWindowProc(m.hwnd, WM_CHAR, mp1, mp2);
    const char s[2] = {static_cast<char>(ch), 0};
    Insert(m, s, Origin::user);
    return MRFROMSHORT(TRUE);
}

MRESULT Export(Mle& m, PIPT pipt, PULONG pcb)
{
    // Works on the buffer from MLM_SETIMPORTEXPORT. pipt gives the offset to start from and
    // receives the next one, and pcb is lowered by the bytes written, so a caller exports a long
    // text by repeating the message until it returns 0.
    if (!pipt || !pcb || !m.ie_buffer || *pipt < 0)
        return MRFROMLONG(0);
    std::size_t from = static_cast<std::size_t>(*pipt);
    const std::size_t room = std::min<std::size_t>(*pcb, m.ie_size);
    std::size_t written = 0;
    // Holds 0 or 1, used below as the extra byte a line end needs.
    const std::size_t crlf = m.export_ends == LineEnds::crlf;
    while (from < m.text.Length() && written < room) {
        const std::size_t chunk = std::min<std::size_t>(m.text.Length() - from, 4096);
        const auto [a, b] = m.text.Views(from, chunk);
        bool full = false;
        for (const std::string_view part : {a, b}) {
            for (char c : part) {
                const std::size_t need = (c == '\r') ? 1 + crlf : 1;
                // A CR LF pair is not split between two calls. For "ab\rcd" with room for 3, 'a'
                // and 'b' are written, the line end needs 2 more, and the call ends with 2 bytes
                // and offset 2, where the next one begins.
                if (written + need > room) {
                    full = true;
                    break;
                }
                if (c == '\r' && crlf) {
                    m.ie_buffer[written++] = '\r';
                    m.ie_buffer[written++] = '\n';
                } else {
                    m.ie_buffer[written++] = c;
                }
                ++from;
            }
            if (full)
                break;
        }
        if (full)
            break;
    }
    *pipt = static_cast<IPT>(from);
    *pcb -= static_cast<ULONG>(written);
    return MRFROMLONG(written);
}

MRESULT QuerySel(Mle& m, USHORT how)
{
    switch (how) {
    case MLFQS_MINSEL:
        return MRFROMLONG(m.text.SelectionStart());
    case MLFQS_MAXSEL:
        return MRFROMLONG(m.text.SelectionEnd());
    case MLFQS_ANCHORSEL:
        return MRFROMLONG(m.text.Anchor());
    case MLFQS_CURSORSEL:
        return MRFROMLONG(m.text.Cursor());
    default:
        // Each half of this answer holds 16 bits, so offsets above 65535 need the single-value
        // queries.
        return MRFROM2SHORT(m.text.SelectionStart(), m.text.SelectionEnd());
    }
}

// Going through ULONG makes a negative parameter a large offset.
std::size_t OffsetParam(MPARAM mp) { return static_cast<std::size_t>(static_cast<ULONG>(LONGFROMMP(mp))); }

MRESULT Pointer(Mle& m, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    const LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
    switch (msg) {
    case WM_BUTTON1DOWN: {
        if (WinQueryFocus(HWND_DESKTOP) != m.hwnd)
            WinSetFocus(HWND_DESKTOP, m.hwnd);
        const bool extend = SHORT2FROMMP(mp2) & KC_SHIFT;
        MoveCursor(m, HitTest(m, x, y), extend);
        m.goal_x = -1;
        m.dragging = true;
        WinSetCapture(HWND_DESKTOP, m.hwnd);
        return MRFROMSHORT(TRUE);
    }
    case WM_MOUSEMOVE:
        if (m.dragging)
            MoveCursor(m, HitTest(m, x, y), true);
        return WinDefWindowProc(m.hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP:
        if (m.dragging) {
            m.dragging = false;
            if (WinQueryCapture(HWND_DESKTOP, FALSE) == m.hwnd)
                WinSetCapture(HWND_DESKTOP, NULLHANDLE);
            if (m.primary_due)
                SendPrimary(m);
        }
        return MRFROMSHORT(TRUE);
    case WM_BUTTON3DOWN: {
        // The middle button pastes the primary selection where it is pressed.
        if (WinQueryFocus(HWND_DESKTOP) != m.hwnd)
            WinSetFocus(HWND_DESKTOP, m.hwnd);
        if (m.text.ReadOnly())
            return MRFROMSHORT(TRUE);
        const std::size_t at = HitTest(m, x, y);
        const auto s = pm::win::PrimaryText();
        if (s && !s->empty()) {
            MoveCursor(m, at, false);
            m.goal_x = -1;
            Insert(m, s->c_str(), Origin::user);
        }
        return MRFROMSHORT(TRUE);
    }
    case WM_BUTTON1DBLCLK: {
        const auto [from, to] = m.text.WordAt(HitTest(m, x, y));
        SetSelection(m, from, to);
        m.goal_x = -1;
        return MRFROMSHORT(TRUE);
    }
    default:
        return WinDefWindowProc(m.hwnd, msg, mp1, mp2);
    }
}

void Focus(Mle& m, bool gained)
{
    // A repeated notice must not start the timer or tell the owner again.
    if (gained == m.focused)
        return;
    m.focused = gained;
    m.cursor_on = gained;
    const HAB hab = WinInitialize(0);
    if (gained) {
        WinStartTimer(hab, m.hwnd, TID_CURSOR, static_cast<USHORT>(WinQuerySysValue(HWND_DESKTOP, SV_CURSORRATE)));
        m.focused = true;
        DamageCursor(m);
    } else {
        WinStopTimer(hab, m.hwnd, TID_CURSOR);
        m.focused = true; // the old cursor's place, while it still counts as shown
        // cursor_on is already false, so the repaint of this place wipes the cursor out.
        DamageCursor(m);
        m.focused = false;
    }
    Notify(m, gained ? MLN_SETFOCUS : MLN_KILLFOCUS);
}

MRESULT WindowParams(Mle& m, USHORT msg, WNDPARAMS* wp)
{
    if (!wp)
        return nullptr;
    if (msg == WM_SETWINDOWPARAMS) {
        if (!(wp->fsStatus & WPM_TEXT))
            return nullptr;
        const std::string s = wp->pszText ? std::string(wp->pszText, (wp->fsStatus & WPM_CCHTEXT)
                                                                          ? wp->cchText
                                                                          : std::strlen(wp->pszText))
                                          : std::string();
        // Refused before anything is deleted, so a text over the limit leaves the old one in
        // place.
        if (s.size() > m.text.TextLimit())
            return nullptr;
        // Goes the same way as any edit, so the owner is told of the change and the widths are
        // kept.
        Delete(m, 0, m.text.Length(), Origin::program);
        Insert(m, s.c_str(), Origin::program);
        SetSelection(m, 0, 0);
        return MRFROMSHORT(TRUE);
    }
    if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0) {
        // One byte is kept for the terminator: a cchText of 10 yields at most 9 characters, and
        // cchText then receives the number copied.
        const std::size_t n = std::min<std::size_t>(m.text.Length(), wp->cchText - 1u);
        const auto [a, b] = m.text.Views(0, n);
        // Either part may be empty, with no data at all.
        std::copy(a.begin(), a.end(), wp->pszText);
        std::copy(b.begin(), b.end(), wp->pszText + a.size());
        wp->pszText[n] = '\0';
        wp->cchText = static_cast<USHORT>(n);
    } else if (wp->fsStatus & WPM_CCHTEXT) {
        // The field has 16 bits, so a longer text reports 65535.
        wp->cchText = static_cast<USHORT>(std::min<std::size_t>(m.text.Length(), 0xFFFF));
    }
    return MRFROMSHORT(TRUE);
}

MRESULT Create(HWND hwnd, const CREATESTRUCT* cs)
{
    auto m = std::make_unique<Mle>();
    m->hwnd = hwnd;
    m->cx = cs ? cs->cx : 0;
    m->cy = cs ? cs->cy : 0;
    m->style = cs ? cs->flStyle : 0;
    m->id = cs ? cs->id : 0;
    KeepArea(*m);
    m->text.SetReadOnly(m->style & MLS_READONLY);
    m->text.SetWidths(Glyphs().width);
    Mle& ref = *m;
    WinSetWindowPtr(hwnd, QWL_USER, m.release());
    if (ref.style & MLS_VSCROLL)
        ref.vbar = WinCreateWindow(hwnd, WC_SCROLLBAR, nullptr, WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, hwnd, HWND_TOP,
                                   FID_VERTSCROLL, nullptr, nullptr);
    if (ref.style & MLS_HSCROLL)
        ref.hbar = WinCreateWindow(hwnd, WC_SCROLLBAR, nullptr, WS_VISIBLE | SBS_HORZ, 0, 0, 0, 0, hwnd, HWND_TOP,
                                   FID_HORZSCROLL, nullptr, nullptr);
    PlaceBars(ref);
    if (cs && cs->pszText && *cs->pszText) {
        ref.text.Insert(cs->pszText);
        ref.text.SetCursor(0);
        ref.text.ResetUndo();
        ref.widest_dirty = true;
    }
    return nullptr;
}

MRESULT EXPENTRY MleWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE)
        return Create(hwnd, static_cast<const CREATESTRUCT*>(mp2));
    Mle* mp = Get(hwnd);
    if (!mp)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    Mle& m = *mp;
    try {
        switch (msg) {
        case MLM_INSERT:
            return MRFROMLONG(Insert(m, static_cast<const char*>(mp1), Origin::program));
        case MLM_DELETE:
            return MRFROMLONG(Delete(m, OffsetParam(mp1), OffsetParam(mp2), Origin::program));
        case WM_DESTROY: {
            std::unique_ptr<Mle> owned(mp);
            Forget(hwnd);
            WinSetWindowPtr(hwnd, QWL_USER, nullptr);
            return nullptr;
        }
        case WM_PAINT:
            Paint(m);
            return nullptr;
        case WM_SIZE:
            m.cx = static_cast<SHORT>(SHORT1FROMMP(mp2));
            m.cy = static_cast<SHORT>(SHORT2FROMMP(mp2));
            KeepArea(m);
            PlaceBars(m);
            m.reveal = true;
            m.pending = false;
            WinInvalidateRect(hwnd, nullptr, FALSE);
            return nullptr;
        case WM_CHAR:
            return Char(m, mp1, mp2);
        case WM_BUTTON1DOWN:
        case WM_BUTTON1UP:
        case WM_BUTTON1DBLCLK:
        case WM_BUTTON3DOWN:
        case WM_MOUSEMOVE:
            return Pointer(m, msg, mp1, mp2);
        case WM_SETFOCUS:
            Focus(m, SHORT1FROMMP(mp2) != 0);
            return nullptr;
        case WM_TIMER:
            if (SHORT1FROMMP(mp1) == TID_PRIMARY)
                PrimaryTimer(m);
            if (SHORT1FROMMP(mp1) == TID_CURSOR && m.focused) {
                m.cursor_on = !m.cursor_on;
                DamageCursor(m);
            }
            return nullptr;
        case WM_VSCROLL:
            return VScroll(m, SHORT2FROMMP(mp2), static_cast<SHORT>(SHORT1FROMMP(mp2)));
        case WM_HSCROLL:
            return HScroll(m, SHORT2FROMMP(mp2), static_cast<SHORT>(SHORT1FROMMP(mp2)));
        case WM_SETWINDOWPARAMS:
        case WM_QUERYWINDOWPARAMS:
            return WindowParams(m, msg, static_cast<WNDPARAMS*>(mp1));
        case MLM_SETTEXTLIMIT:
            return MRFROMSHORT(m.text.SetTextLimit(OffsetParam(mp1)));
        case MLM_QUERYTEXTLIMIT:
            return MRFROMLONG(m.text.TextLimit());
        case MLM_QUERYTEXTLENGTH:
            return MRFROMLONG(m.text.Length());
        case MLM_SETSEL:
            SetSelection(m, OffsetParam(mp1), OffsetParam(mp2));
            m.goal_x = -1;
            return MRFROMSHORT(TRUE);
        case MLM_QUERYSEL:
            return QuerySel(m, SHORT1FROMMP(mp1));
        case MLM_QUERYSELTEXT: {
            char* buffer = static_cast<char*>(mp1);
            const std::size_t size = OffsetParam(mp2);
            if (!buffer || size == 0)
                return MRFROMLONG(0);
            const std::size_t n = std::min(m.text.SelectionEnd() - m.text.SelectionStart(), size - 1);
            const std::string s = m.text.Text(m.text.SelectionStart(), n);
            std::memcpy(buffer, s.data(), n);
            buffer[n] = '\0';
            return MRFROMLONG(n);
        }
        case MLM_SETREADONLY: {
            const bool was = m.text.ReadOnly();
            m.text.SetReadOnly(SHORT1FROMMP(mp1) != 0);
            m.style = m.text.ReadOnly() ? (m.style | MLS_READONLY) : (m.style & ~MLS_READONLY);
            return MRFROMSHORT(was);
        }
        case MLM_QUERYREADONLY:
            return MRFROMSHORT(m.text.ReadOnly());
        case MLM_QUERYCHANGED:
            return MRFROMSHORT(m.changed);
        case MLM_SETCHANGED: {
            const bool was = m.changed;
            m.changed = SHORT1FROMMP(mp1) != 0;
            return MRFROMSHORT(was);
        }
        case MLM_QUERYLINECOUNT:
            return MRFROMLONG(m.text.LineCount());
        case MLM_CHARFROMLINE: {
            const LONG line = static_cast<LONG>(LONGFROMMP(mp1));
            return MRFROMLONG(m.text.LineStart(line < 0 ? m.text.LineOf(m.text.Cursor()) : static_cast<std::size_t>(line)));
        }
        case MLM_LINEFROMCHAR: {
            const LONG offset = static_cast<LONG>(LONGFROMMP(mp1));
            return MRFROMLONG(m.text.LineOf(offset < 0 ? m.text.Cursor() : static_cast<std::size_t>(offset)));
        }
        case MLM_QUERYUNDO:
            return MRFROMSHORT(m.text.CanUndo());
        case MLM_UNDO: {
            const TextChange c = m.text.Undo(Origin::program);
            Edited(m, c);
            return MRFROMSHORT(!c.Empty());
        }
        case MLM_RESETUNDO:
            m.text.ResetUndo();
            return MRFROMSHORT(TRUE);
        case MLM_FORMAT: {
            const USHORT format = SHORT1FROMMP(mp1);
            if (format > MLFIE_WINFMT)
                return MRFROMSHORT(FALSE);
            m.export_ends = format == MLFIE_NOTRANS ? LineEnds::cr : LineEnds::crlf;
            return MRFROMSHORT(TRUE);
        }
        case MLM_SETIMPORTEXPORT:
            m.ie_buffer = static_cast<char*>(mp1);
            m.ie_size = LONGFROMMP(mp2);
            return MRFROMSHORT(m.ie_buffer != nullptr);
        case MLM_EXPORT:
            return Export(m, static_cast<PIPT>(mp1), static_cast<PULONG>(mp2));
        case MLM_QUERYFIRSTCHAR:
            Layout(m);
            return MRFROMLONG(RowBounds(m, m.top).first);
        case MLM_SETFIRSTCHAR: {
            Layout(m);
            SetTop(m, RowOf(m, OffsetParam(mp1)));
            Layout(m);
            return MRFROMSHORT(TRUE);
        }
        case MLM_CUT:
            return MRFROMLONG(Cut(m, Origin::program));
        case MLM_COPY:
            return MRFROMLONG(CopySelection(m));
        case MLM_PASTE:
            return MRFROMLONG(Paste(m, Origin::program));
        case MLM_CLEAR:
            return MRFROMLONG(DeleteSelection(m, Origin::program));
        default:
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        }
    } catch (const std::bad_alloc&) {
        // The text is as it was before the edit that ran out of memory.
        return nullptr;
    }
}

} // namespace

std::optional<std::string> MleWholeText(HWND hwnd)
{
    // The class is checked first, because the same window bytes of another class would hold
    // something that is not an Mle.
    const bool is_mle = pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w && w->class_name == pm::win::ClassKey(WC_MLE);
    });
    Mle* m = is_mle ? Get(hwnd) : nullptr;
    // A window that is not such a control, or has no Mle yet, gives nullopt, which is distinct
    // from the empty string of an empty text.
    if (!m)
        return std::nullopt;
    return m->text.Text(0, m->text.Length());
}

// Its insertions' texts may travel in a send, and pmctl reads its whole text.
const pm::win::ClassRecord kMleRecord{
    WC_MLE, MleWndProc, sizeof(void*),
    pm::win::ClassHooks{.read_only_text_message = MLM_INSERT, .whole_text = MleWholeText}};

} // namespace pm::controls
