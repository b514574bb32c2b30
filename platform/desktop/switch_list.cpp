#include "switch_list.h"

#include "draw.h"

#include <pm/win.h>

#include <cairo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace pm::desktop {
namespace {

using namespace protocol;

constexpr std::int32_t kBorder = 3, kMargin = 4, kTextPad = 6, kMinCx = 220, kScreenGap = 32;
// The scroll bar beside entries that do not all fit: its width, its least thumb; a wheel's notch.
constexpr std::int32_t kBarCx = 15, kMinThumb = 8;
constexpr std::int64_t kWheelRows = 3;
// The double click of the platform (SV_DBLCLKTIME, SV_CXDBLCLK by SV_CYDBLCLK).
constexpr std::uint32_t kDoubleClickMs = 500;
constexpr std::int32_t kDoubleClickCx = 4, kDoubleClickCy = 4;

std::int32_t TitleCy() { return draw::SystemFont().height + 6; }
std::int32_t RowCy() { return draw::SystemFont().height + 4; }

std::uint32_t NowMs()
{
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

std::vector<SwitchList::Entry> SwitchList::Listed() const
{
    std::vector<Entry> listed;
    for (std::uint32_t hwnd : stack_.TaskList())
        listed.push_back(Entry{hwnd, stack_.Find(hwnd)->title});
    return listed;
}

bool SwitchList::Show()
{
    if (stack_.SystemModal())
        return false;
    if (shown()) {
        stack_.Activate(kHwnd);
        return true;
    }
    entries_ = Listed();
    // The active window's entry, or that of the frame that owns it (a dialog's, a message box's).
    std::uint32_t active = stack_.active();
    selected_ = entries_.size();
    while (active && selected_ == entries_.size()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].hwnd == active)
                selected_ = i;
        active = stack_.Find(active)->owner;
    }
    if (selected_ == entries_.size())
        selected_ = 0;
    first_ = 0;
    pressed_ = false;
    bar_pressed_ = BarPart::kNone;
    Layout();
    ShowSelection();
    TopWindow w;
    w.hwnd = kHwnd;
    w.slot = kDesktopSlot;
    w.style = WS_VISIBLE | FS_DLGBORDER;
    w.class_name = "#1";
    w.title = kTitle;
    w.x = x_;
    w.y = y_;
    w.cx = cx_;
    w.cy = cy_;
    w.visible = true;
    stack_.Add(std::move(w));
    Render();
    stack_.Activate(kHwnd);
    return true;
}

void SwitchList::Hide()
{
    if (shown())
        stack_.Destroy(kHwnd);
    pressed_ = false;
}

void SwitchList::SetScreen(int cx, int cy)
{
    screen_cx_ = cx;
    screen_cy_ = cy;
    if (!shown())
        return;
    Layout();
    stack_.Update(kHwnd, x_, y_, cx_, cy_, true, false);
    Render();
}

void SwitchList::Refresh()
{
    if (!shown())
        return;
    if (stack_.SystemModal()) {
        Hide();
        return;
    }
    std::vector<Entry> now = Listed();
    if (now == entries_)
        return;
    // The selection stays on its window while that window is listed.
    const std::uint32_t selected = selected_ < entries_.size() ? entries_[selected_].hwnd : 0;
    entries_ = std::move(now);
    selected_ = std::min(selected_, entries_.empty() ? 0 : entries_.size() - 1);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].hwnd == selected)
            selected_ = i;
    Layout();
    stack_.Update(kHwnd, x_, y_, cx_, cy_, true, false);
    Render();
}

// As wide as the widest title, as high as the entries that fit on the screen, with a scroll bar
// when they do not all fit; in the middle of the screen and never larger than it.
void SwitchList::Layout()
{
    const std::int32_t chrome = 2 * kBorder + TitleCy() + 2 * kMargin;
    const std::int32_t fit = std::max<std::int32_t>((screen_cy_ - kScreenGap - chrome) / RowCy(), 1);
    rows_ = static_cast<std::size_t>(std::clamp<std::int32_t>(static_cast<std::int32_t>(entries_.size()), 1, fit));
    std::int32_t widest = draw::TextWidth(kTitle);
    for (const Entry& e : entries_)
        widest = std::max<std::int32_t>(widest, draw::TextWidth(e.title));
    const std::int32_t most_cx = std::max<std::int32_t>(screen_cx_ - kScreenGap, 1);
    cx_ = std::clamp<std::int32_t>(widest + 2 * (kBorder + kMargin + kTextPad) + (Scrolls() ? kBarCx : 0),
                                   std::min(kMinCx, most_cx), most_cx);
    cy_ = std::min<std::int32_t>(chrome + static_cast<std::int32_t>(rows_) * RowCy(), screen_cy_);
    x_ = std::max(0, (screen_cx_ - cx_) / 2);
    y_ = std::max(0, (screen_cy_ - cy_) / 2);
    first_ = std::min(first_, entries_.size() - std::min(entries_.size(), rows_));
}

void SwitchList::ShowSelection()
{
    if (selected_ < first_)
        first_ = selected_;
    else if (selected_ >= first_ + rows_)
        first_ = selected_ - rows_ + 1;
}

void SwitchList::ScrollTo(std::int64_t first)
{
    const std::int64_t last = static_cast<std::int64_t>(entries_.size() - std::min(entries_.size(), rows_));
    const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(first, 0, last));
    if (to == first_)
        return;
    first_ = to;
    Render();
}

void SwitchList::Wheel(int notches)
{
    if (shown())
        ScrollTo(static_cast<std::int64_t>(first_) + kWheelRows * notches);
}

std::int32_t SwitchList::ListTop() const { return cy_ - kBorder - TitleCy() - kMargin; }

SwitchList::Box SwitchList::EntryBox(std::size_t i) const
{
    const std::int32_t v = static_cast<std::int32_t>(i) - static_cast<std::int32_t>(first_);
    const std::int32_t top = ListTop() - v * RowCy();
    return Box{kBorder + kMargin, top - RowCy(), cx_ - 2 * (kBorder + kMargin) - (Scrolls() ? kBarCx : 0), RowCy()};
}

// The scroll bar beside the entries; its thumb's size says how many of them are shown, its place
// which.
SwitchList::BarGeometry SwitchList::MeasureBar() const
{
    BarGeometry g;
    g.top = ListTop();
    g.bottom = g.top - static_cast<std::int32_t>(rows_) * RowCy();
    g.x = cx_ - kBorder - kMargin - kBarCx;
    g.arrow = std::min(kBarCx, (g.top - g.bottom) / 2);
    const std::int32_t trough = g.top - g.bottom - 2 * g.arrow;
    const auto total = static_cast<std::int64_t>(entries_.size()), shown = static_cast<std::int64_t>(rows_);
    const auto part = static_cast<std::int32_t>(trough * shown / std::max<std::int64_t>(total, 1));
    const std::int32_t thumb = std::clamp<std::int32_t>(part, std::min(kMinThumb, std::max(trough, 0)), std::max(trough, 0));
    g.room = trough - thumb;
    const std::int64_t range = std::max<std::int64_t>(total - shown, 1);
    g.thumb_top = g.top - g.arrow - static_cast<std::int32_t>(g.room * static_cast<std::int64_t>(first_) / range);
    g.thumb_bottom = g.thumb_top - thumb;
    return g;
}

SwitchList::BarPart SwitchList::BarAt(std::int32_t x, std::int32_t y) const
{
    if (!Scrolls())
        return BarPart::kNone;
    const BarGeometry g = MeasureBar();
    if (x < g.x || x >= g.x + kBarCx || y < g.bottom || y >= g.top)
        return BarPart::kNone;
    if (y >= g.top - g.arrow)
        return BarPart::kLineUp;
    if (y < g.bottom + g.arrow)
        return BarPart::kLineDown;
    if (y >= g.thumb_top)
        return BarPart::kPageUp;
    if (y < g.thumb_bottom)
        return BarPart::kPageDown;
    return BarPart::kThumb;
}

std::size_t SwitchList::EntryAt(std::int32_t x, std::int32_t y) const
{
    for (std::size_t i = first_; i < entries_.size() && i < first_ + rows_; ++i) {
        const Box b = EntryBox(i);
        if (x >= b.x && x < b.x + b.cx && y >= b.y && y < b.y + b.cy)
            return i;
    }
    return entries_.size();
}

// The pixels: drawn into a sealed memory file of the list's size, mapped as a program's are.
void SwitchList::Render()
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, cx_);
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(cy_);
    UniqueFd fd(::memfd_create("pm-window-list", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return; // the list works undrawn
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED)
        return;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), CAIRO_FORMAT_RGB24, cx_, cy_, stride);
    cairo_t* cr = cairo_create(surface);
    const draw::Canvas c(cr, cy_);
    const RECTL all{0, 0, cx_, cy_};
    draw::FillRect(c, all, draw::kFace);
    draw::DrawBevel(c, all, draw::Bevel::kRaised, 2);
    const RECTL title{kBorder, cy_ - kBorder - TitleCy(), cx_ - kBorder, cy_ - kBorder};
    draw::FillRect(c, title, draw::kActiveTitle);
    draw::DrawText(c, title, kTitle, draw::kCentre | draw::kVCentre | draw::kEllipsis, draw::kTitleText);
    const Box first = EntryBox(first_);
    const RECTL list{first.x, first.y + first.cy - static_cast<LONG>(rows_) * RowCy(), first.x + first.cx,
                     first.y + first.cy};
    draw::FillRect(c, list, draw::kWindow);
    if (Scrolls()) {
        const BarGeometry g = MeasureBar();
        const LONG right = g.x + kBarCx;
        draw::DrawArrowButton(c, RECTL{g.x, g.top - g.arrow, right, g.top}, true, true, first_ > 0,
                              bar_pressed_ == BarPart::kLineUp);
        draw::DrawArrowButton(c, RECTL{g.x, g.bottom, right, g.bottom + g.arrow}, true, false,
                              first_ + rows_ < entries_.size(), bar_pressed_ == BarPart::kLineDown);
        draw::FillRect(c, RECTL{g.x, g.bottom + g.arrow, right, g.top - g.arrow}, draw::Colour{0.91, 0.90, 0.89});
        const RECTL thumb{g.x, g.thumb_bottom, right, g.thumb_top};
        draw::FillRect(c, thumb, draw::kFace);
        draw::DrawBevel(c, thumb, draw::Bevel::kRaised);
    }
    for (std::size_t i = first_; i < entries_.size() && i < first_ + rows_; ++i) {
        const Box b = EntryBox(i);
        const RECTL r{b.x, b.y, b.x + b.cx, b.y + b.cy};
        const bool selected = i == selected_;
        if (selected)
            draw::FillRect(c, r, draw::kHilite);
        const RECTL text{r.xLeft + kTextPad, r.yBottom, r.xRight - kTextPad, r.yTop};
        draw::DrawText(c, text, entries_[i].title, draw::kVCentre | draw::kEllipsis,
                       selected ? draw::kHiliteText : draw::kText);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    ::munmap(data, size);
    PixelMap map;
    std::string error;
    if (map.Map(std::move(fd), static_cast<std::uint32_t>(cx_), static_cast<std::uint32_t>(cy_),
                static_cast<std::uint32_t>(stride), error))
        stack_.SetPixels(kHwnd, std::move(map));
}

void SwitchList::Key(std::uint16_t fs, std::uint16_t vk)
{
    if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY))
        return;
    std::size_t selected = selected_;
    switch (vk) {
    case VK_UP:
        selected = selected > 0 ? selected - 1 : 0;
        break;
    case VK_DOWN:
        selected = selected + 1 < entries_.size() ? selected + 1 : selected;
        break;
    case VK_HOME:
        selected = 0;
        break;
    case VK_END:
        selected = entries_.empty() ? 0 : entries_.size() - 1;
        break;
    case VK_PAGEUP:
        selected = selected > rows_ ? selected - rows_ : 0;
        break;
    case VK_PAGEDOWN:
        selected = std::min(selected + rows_, entries_.empty() ? 0 : entries_.size() - 1);
        break;
    case VK_NEWLINE:
    case VK_ENTER:
        Choose(selected_);
        return;
    case VK_ESC:
        Hide();
        return;
    default:
        return;
    }
    if (selected != selected_) {
        selected_ = selected;
        ShowSelection();
        Render();
    }
}

void SwitchList::Pointer(std::uint16_t msg, std::int32_t x, std::int32_t y)
{
    if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK)
        bar_pressed_ = BarAt(x, y);
    if (bar_pressed_ != BarPart::kNone) {
        PointerOnBar(msg, y);
        return;
    }
    const std::size_t at = EntryAt(x, y);
    if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK)
        pressed_ = true;
    if (!pressed_)
        return;
    if (msg == WM_BUTTON1UP) {
        pressed_ = false;
        if (at < entries_.size()) {
            chosen_ = Chosen{NowMs(), x_ + x, y_ + y, true, false};
            Choose(at);
        }
        return;
    }
    if (at < entries_.size() && at != selected_) {
        selected_ = at;
        Render();
    }
}

// A press on an arrow scrolls by an entry, on the trough by a page, and the thumb follows the
// pointer until the release.
void SwitchList::PointerOnBar(std::uint16_t msg, std::int32_t y)
{
    const auto first = static_cast<std::int64_t>(first_), page = static_cast<std::int64_t>(rows_);
    if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK) {
        switch (bar_pressed_) {
        case BarPart::kLineUp: ScrollTo(first - 1); break;
        case BarPart::kLineDown: ScrollTo(first + 1); break;
        case BarPart::kPageUp: ScrollTo(first - page); break;
        case BarPart::kPageDown: ScrollTo(first + page); break;
        case BarPart::kThumb: grab_ = MeasureBar().thumb_top - y; break;
        case BarPart::kNone: break;
        }
        Render();
    } else if (msg == WM_MOUSEMOVE && bar_pressed_ == BarPart::kThumb) {
        const BarGeometry g = MeasureBar();
        const std::int64_t offset = g.top - g.arrow - (y + grab_);
        const auto range = static_cast<std::int64_t>(entries_.size() - rows_);
        ScrollTo(g.room > 0 ? (offset * range + g.room / 2) / g.room : 0);
    } else if (msg == WM_BUTTON1UP) {
        bar_pressed_ = BarPart::kNone;
        Render();
    }
}

bool SwitchList::TakesSecondPress(std::uint16_t msg, std::int32_t x, std::int32_t y, std::uint32_t time_ms)
{
    if (msg == WM_BUTTON1UP && chosen_.swallow_release) {
        chosen_.swallow_release = false;
        return true;
    }
    if (msg != WM_BUTTON1DOWN || !chosen_.armed)
        return false;
    chosen_.armed = false;
    if (time_ms - chosen_.time_ms > kDoubleClickMs || std::abs(x - chosen_.x) > kDoubleClickCx ||
        std::abs(y - chosen_.y) > kDoubleClickCy)
        return false;
    chosen_.swallow_release = true;
    return true;
}

void SwitchList::Choose(std::size_t i)
{
    // The chosen window takes the activation from the list before the list goes, so that no
    // other window is activated in between.
    if (i < entries_.size())
        stack_.SwitchTo(entries_[i].hwnd);
    Hide();
}

protocol::Tree SwitchList::Tree(std::uint32_t req) const
{
    protocol::Tree tree{req, kOk, {}};
    if (!shown()) {
        tree.status = kNotFound;
        return tree;
    }
    tree.nodes.push_back(TreeNode{kHwnd, 0, WS_VISIBLE | FS_DLGBORDER, "#1", 0, x_, y_, cx_, cy_, 1, 1, 0xFF, kTitle});
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Box b = EntryBox(i);
        const bool visible = i >= first_ && i < first_ + rows_;
        tree.nodes.push_back(TreeNode{kHwnd + 1 + static_cast<std::uint32_t>(i), kHwnd, visible ? std::uint32_t{WS_VISIBLE} : 0u, "#7",
                                      static_cast<std::uint16_t>(i), b.x, b.y, b.cx, b.cy, visible, 1,
                                      static_cast<std::uint8_t>(i == selected_), entries_[i].title});
    }
    return tree;
}

} // namespace pm::desktop
