#include "painting.h"

#include "desktop_channel.h"
#include "pixel_buffer.h"

#include <cairo.h>

#include <algorithm>
#include <map>

namespace pm::win {
namespace {

// Rectangles that do not meet give a reversed one, such as 0..10 and 20..30 giving 20..10, which
// Empty recognises.
RECTL Intersect(const RECTL& a, const RECTL& b)
{
    return RECTL{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
                 std::min(a.yTop, b.yTop)};
}

bool Empty(const RECTL& r) { return r.xRight <= r.xLeft || r.yTop <= r.yBottom; }

struct PaintSession {
    cairo_t* cr = nullptr;
    HWND top = 0;
    RECTL damage{}; // in buffer coordinates, yBottom < yTop counted from the top row
    std::shared_ptr<PixelBuffer> pixels;
};

std::mutex g_sessions_mutex;
std::map<HPS, PaintSession> g_sessions;
HPS g_next_hps = 1;

// For a paint with no buffer to draw on: the program still gets a context, and what it draws is
// lost. The context holds its own reference to the surface, so the surface can be let go here.
cairo_t* ScratchContext()
{
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    cairo_surface_destroy(scratch);
    return cr;
}

} // namespace

void Invalidate(WindowTree& tree, Window& w, const RECTL* rect)
{
    RECTL whole{0, 0, w.cx, w.cy};
    RECTL add = rect ? Intersect(*rect, whole) : whole;
    if (!Empty(add)) {
        if (w.invalid)
            w.invalid_rect = RECTL{std::min(w.invalid_rect.xLeft, add.xLeft), std::min(w.invalid_rect.yBottom, add.yBottom),
                                   std::max(w.invalid_rect.xRight, add.xRight), std::max(w.invalid_rect.yTop, add.yTop)};
        else
            w.invalid_rect = add;
        w.invalid = true;
        if (w.queue)
            w.queue->AddPaint(w.hwnd, w.depth);
    }
    // The children in that area paint again too: a buffer that is new, or a window that was hidden,
    // holds nothing of them.
    for (HWND child : w.children) {
        auto c = tree.Find(child);
        if (!c)
            continue;
        RECTL in_child{add.xLeft - c->x, add.yBottom - c->y, add.xRight - c->x, add.yTop - c->y};
        if (!Empty(Intersect(in_child, RECTL{0, 0, c->cx, c->cy})))
            Invalidate(tree, *c, &in_child);
    }
}

HWND NextPaint(MessageQueue& queue, std::chrono::steady_clock::time_point now,
               std::optional<std::chrono::steady_clock::time_point>& wake_at, HWND filter)
{
    if (!queue.HasPaint())
        return 0;
    if (const auto not_before = queue.PaintNotBefore(); not_before && now < *not_before) {
        if (!wake_at || *not_before < *wake_at)
            wake_at = not_before;
        return 0;
    }
    const std::uint64_t adds_seen = queue.PaintAdds();
    using Visit = MessageQueue::PaintVisit;
    // With a filter the others stay candidates, untouched: none of them is taken, nor waited for.
    // Most calls find every candidate waiting for its frame: that is answered under a read, because
    // an edit would tell every sender that remembers a window of this process to look it up again.
    // The candidates come parents first, so that each finds its placement from its parent's.
    std::optional<std::chrono::steady_clock::time_point> all_wait_until;
    const bool nothing_to_change = Registry().Read([&](const WindowTree& tree) {
        bool all_wait = true;
        queue.VisitPaint([&](HWND hwnd) {
            auto w = tree.Find(hwnd);
            if (!w || !w->invalid || !tree.PlaceOf(*w).shown || w->last_paint + kFramePeriod <= now) {
                all_wait = false;
                return Visit::kStop;
            }
            const auto due = w->last_paint + kFramePeriod;
            if (!all_wait_until || due < *all_wait_until)
                all_wait_until = due;
            return Visit::kNext;
        }, filter);
        return all_wait;
    });
    if (nothing_to_change) {
        if (all_wait_until) {
            if (!filter) // a time for the whole queue, which the others may not keep
                queue.SetPaintNotBefore(*all_wait_until, adds_seen);
            if (!wake_at || *all_wait_until < *wake_at)
                wake_at = all_wait_until;
        }
        return 0;
    }
    queue.SetPaintNotBefore({}, adds_seen);
    return Registry().Edit([&](WindowTree& tree) {
        HWND best = 0;
        queue.VisitPaint([&](HWND hwnd) {
            auto w = tree.Find(hwnd);
            if (!w || !w->invalid || !tree.PlaceOf(*w).shown)
                return Visit::kDrop; // painted again when it is shown
            const auto due = w->last_paint + kFramePeriod;
            if (due > now) {
                if (!wake_at || due < *wake_at)
                    wake_at = due;
                return Visit::kNext;
            }
            w->last_paint = now;
            best = hwnd;
            return Visit::kStop;
        }, filter);
        if (best)
            wake_at.reset();
        return best;
    });
}

} // namespace pm::win

using namespace pm::win;

extern "C" BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL)
{
    return Registry().Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return FALSE;
        Invalidate(tree, *w, prcl);
        return TRUE;
    });
}

namespace {

struct BufferNeed {
    HWND top = 0;
    LONG cx = 0, cy = 0;
};

// The top-level window whose buffer hwnd paints into, when that buffer is missing or of another
// size; the update rectangle goes to update and the window counts as painted.
std::optional<BufferNeed> TakeUpdate(HWND hwnd, RECTL& update, bool& exists)
{
    return Registry().Edit([&](WindowTree& tree) -> std::optional<BufferNeed> {
        auto w = tree.Find(hwnd);
        exists = w != nullptr;
        if (!w)
            return std::nullopt;
        // A window that is not invalid gets an empty rectangle: its paint is clipped to nothing
        // and sends no commit.
        update = w->invalid ? w->invalid_rect : RECTL{0, 0, 0, 0};
        w->invalid = false;
        if (w->queue)
            w->queue->RemovePaint(hwnd);
        auto top = tree.TopOf(hwnd);
        if (!top || top->cx <= 0 || top->cy <= 0)
            return std::nullopt;
        if (top->pixels && top->pixels->width() == top->cx && top->pixels->height() == top->cy)
            return std::nullopt;
        return BufferNeed{top->hwnd, top->cx, top->cy};
    });
}

// Inside Edit: a cairo context on the buffer of w's top-level window, clipped to w's part of
// update and translated to w's upper-left corner.
void OpenSession(WindowTree& tree, const std::shared_ptr<Window>& w, const RECTL& update, PaintSession& session)
{
    const Placement place = tree.PlaceOf(*w);
    auto top = tree.Find(place.top);
    if (!top || !top->pixels)
        return;
    // The window's rectangle in the top-level window's coordinates, clipped by every ancestor.
    const LONG ox = place.ox, oy = place.oy;
    const RECTL clip =
        Intersect(place.clip, RECTL{ox + update.xLeft, oy + update.yBottom, ox + update.xRight, oy + update.yTop});
    session.pixels = top->pixels;
    session.top = top->hwnd;
    session.cr = cairo_create(top->pixels->surface());
    const LONG h = top->cy;
    if (Empty(clip)) {
        cairo_rectangle(session.cr, 0, 0, 0, 0);
    } else {
        session.damage = RECTL{clip.xLeft, h - clip.yTop, clip.xRight, h - clip.yBottom};
        // The window never paints over its visible children: they paint themselves, before or after
        // it, and stay on top either way.
        const cairo_rectangle_int_t whole{clip.xLeft, h - clip.yTop, clip.xRight - clip.xLeft, clip.yTop - clip.yBottom};
        cairo_region_t* region = cairo_region_create_rectangle(&whole);
        for (HWND child : w->children) {
            auto c = tree.Find(child);
            if (!c || !(c->style & WS_VISIBLE))
                continue;
            // Only what lies in the clip: a child far out, huge or of negative size is no
            // rectangle the region library takes.
            const RECTL in_clip =
                Intersect(RECTL{ox + c->x, oy + c->y, ox + c->x + c->cx, oy + c->y + c->cy}, clip);
            if (Empty(in_clip))
                continue;
            const cairo_rectangle_int_t cut{in_clip.xLeft, h - in_clip.yTop, in_clip.xRight - in_clip.xLeft,
                                            in_clip.yTop - in_clip.yBottom};
            cairo_region_subtract_rectangle(region, &cut);
        }
        for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
            cairo_rectangle_int_t part;
            cairo_region_get_rectangle(region, i, &part);
            cairo_rectangle(session.cr, part.x, part.y, part.width, part.height);
        }
        if (cairo_region_num_rectangles(region) == 0)
            cairo_rectangle(session.cr, 0, 0, 0, 0);
        cairo_region_destroy(region);
    }
    cairo_clip(session.cr);
    cairo_translate(session.cr, ox, h - (oy + w->cy));
}

} // namespace

extern "C" HPS APIENTRY WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint)
{
    RECTL update{0, 0, 0, 0};
    bool exists = false;
    const auto need = TakeUpdate(hwnd, update, exists);
    if (!exists)
        return NULLHANDLE;
    if (prclPaint)
        *prclPaint = update;
    // A new buffer is made, mapped and cleared outside the lock: other threads go on meanwhile.
    std::shared_ptr<PixelBuffer> made = need ? PixelBuffer::Create(need->cx, need->cy) : nullptr;
    PaintSession session;
    const bool installed = Registry().Edit([&](WindowTree& tree) {
        bool installed = false;
        if (made) {
            auto top = tree.Find(need->top);
            const bool fits = top && top->cx == made->width() && top->cy == made->height();
            const bool has_fitting = fits && top->pixels && top->pixels->width() == top->cx &&
                                     top->pixels->height() == top->cy;
            if (fits && !has_fitting) {
                top->pixels = made;
                installed = true;
            }
        }
        if (auto w = tree.Find(hwnd))
            OpenSession(tree, w, update, session);
        return installed;
    });
    if (installed)
        SendToDesktop(pm::protocol::TopBuffer{need->top, static_cast<std::uint32_t>(made->width()),
                                              static_cast<std::uint32_t>(made->height()),
                                              static_cast<std::uint32_t>(made->stride())},
                      made->fd());
    if (!session.cr)
        session.cr = ScratchContext();
    HPS hps;
    {
        std::lock_guard lock(g_sessions_mutex);
        hps = g_next_hps;
        g_next_hps = g_next_hps == 0xFFFFFFFFu ? 1 : g_next_hps + 1;
        g_sessions[hps] = std::move(session);
    }
    // The parent's class may erase part of its child (a frame, its client's background).
    const auto erase = Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        auto parent = w ? tree.Find(w->parent) : nullptr;
        return parent ? parent->hooks.erase_child_background : nullptr;
    });
    if (erase)
        erase(hwnd, hps, update);
    return hps;
}

extern "C" BOOL APIENTRY WinEndPaint(HPS hps)
{
    PaintSession session;
    {
        std::lock_guard lock(g_sessions_mutex);
        auto it = g_sessions.find(hps);
        if (it == g_sessions.end())
            return FALSE;
        // Moved out, so that drawing ends and the desktop is told without the lock. A second call
        // with the same hps finds nothing and returns FALSE.
        session = std::move(it->second);
        g_sessions.erase(it);
    }
    cairo_destroy(session.cr);
    if (session.pixels) {
        // Cairo may hold drawing back; the flush puts it in the buffer before the desktop is told
        // of the change.
        cairo_surface_flush(session.pixels->surface());
        if (!Empty(session.damage))
            SendToDesktop(pm::protocol::TopCommit{session.top, session.damage.xLeft, session.damage.yBottom,
                                                  session.damage.xRight - session.damage.xLeft,
                                                  session.damage.yTop - session.damage.yBottom});
    }
    return TRUE;
}

extern "C" struct _cairo* APIENTRY PmPaintContext(HPS hps)
{
    std::lock_guard lock(g_sessions_mutex);
    auto it = g_sessions.find(hps);
    // The context stays the session's: it ends with WinEndPaint and the caller must not destroy
    // it.
    return it == g_sessions.end() ? nullptr : it->second.cr;
}
