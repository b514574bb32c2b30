#include "system_pointers.h"

#include "immortal.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>

namespace pm::win {
namespace {

constexpr SHORT kFirst = SPTR_ARROW;
constexpr SHORT kLast = SPTR_ICONWARNING;
// The system's own handles are fixed, one per pointer id; copies are numbered from kFirstCopy.
constexpr HPOINTER kSystemBase = 0xFFFE0000u;
constexpr HPOINTER kFirstCopy = 0x00010000u;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct Pointers {
    std::mutex mutex;
    // Owns the surfaces; an entry appears when SystemImage is first asked for that id.
    std::map<SHORT, Surface> system;
    std::map<HPOINTER, SHORT> copies; // copy handle -> pointer id
    HPOINTER next_copy = kFirstCopy;
};

Pointers& Table()
{
    static Immortal<Pointers> pointers;
    return pointers.get();
}

// Paints the current path white, then strokes its edge black. The fill preserves the path for the
// stroke, which then clears it, so the next shape starts afresh.
void Outline(cairo_t* cr)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// A round message-box icon; its sign is drawn as strokes, so that pointers need no font.
enum class Sign { Information, Question, Error, Warning };

void Glyph(cairo_t* cr, Sign sign, double r, double g, double b)
{
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (sign) {
    case Sign::Information:
        cairo_move_to(cr, 16, 14);
        cairo_line_to(cr, 16, 24);
        cairo_stroke(cr);
        // The stroke above emptied the path, so the dot starts on its own with no line joining it
        // to the stem.
        cairo_arc(cr, 16, 8.5, 2.2, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case Sign::Warning:
        cairo_move_to(cr, 16, 7);
        cairo_line_to(cr, 16, 18);
        cairo_stroke(cr);
        cairo_arc(cr, 16, 23.5, 2.2, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case Sign::Question:
        // Angles grow clockwise here because y points down: the arc starts at the left (11, 12),
        // passes over the top and ends at about (18.9, 16), from where the line leads to the
        // stem's foot at (16, 19).
        cairo_arc(cr, 16, 12, 5, M_PI, 2.3 * M_PI);
        cairo_line_to(cr, 16, 19);
        cairo_stroke(cr);
        cairo_arc(cr, 16, 24.5, 2.2, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case Sign::Error:
        cairo_move_to(cr, 10, 10);
        cairo_line_to(cr, 22, 22);
        cairo_move_to(cr, 22, 10);
        cairo_line_to(cr, 10, 22);
        cairo_stroke(cr);
        break;
    }
}

struct Point {
    double x, y;
};

// A closed white shape with a black outline, as pointers are drawn.
void Shape(cairo_t* cr, std::initializer_list<Point> points)
{
    // With no current point yet, the first cairo_line_to acts as a move.
    for (const Point& p : points)
        cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
    Outline(cr);
}

// The arrow is laid out flat around the origin, then turned about the image's centre. At 45
// degrees its tip (14, 0) lands near (25.9, 25.9), the lower right.
void DoubleArrow(cairo_t* cr, double degrees)
{
    cairo_save(cr);
    cairo_translate(cr, 16, 16);
    cairo_rotate(cr, degrees * M_PI / 180);
    cairo_new_path(cr);
    for (const Point& p : {Point{-14, 0}, {-7, -7}, {-7, -2}, {7, -2}, {7, -7}, {14, 0}, {7, 7}, {7, 2}, {-7, 2}, {-7, 7}})
        cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
    // The path is not part of the saved state, so the turned arrow survives the restore and is
    // outlined in plain image coordinates.
    cairo_restore(cr);
    Outline(cr);
}

void Draw(cairo_t* cr, SHORT iptr)
{
    switch (iptr) {
    case SPTR_ARROW: Shape(cr, {{2, 2}, {2, 24}, {8, 18}, {13, 28}, {16, 27}, {11, 17}, {19, 17}}); break;
    case SPTR_TEXT:
        cairo_rectangle(cr, 10, 3, 12, 3);
        cairo_rectangle(cr, 14.5, 6, 3, 20);
        cairo_rectangle(cr, 10, 26, 12, 3);
        Outline(cr);
        break;
    case SPTR_WAIT: Shape(cr, {{8, 3}, {24, 3}, {17, 16}, {24, 29}, {8, 29}, {15, 16}}); break;
    case SPTR_APPICON:
        // A window: frame, title bar and client.
        cairo_rectangle(cr, 2.5, 4.5, 27, 23);
        cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_rectangle(cr, 4, 6, 24, 5);
        cairo_set_source_rgb(cr, 0, 0, 0.5);
        cairo_fill(cr);
        cairo_rectangle(cr, 4, 12, 24, 14);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        break;
    case SPTR_ICONINFORMATION: Glyph(cr, Sign::Information, 0, 0, 0.75); break;
    case SPTR_ICONQUESTION: Glyph(cr, Sign::Question, 0, 0.5, 0); break;
    case SPTR_ICONERROR: Glyph(cr, Sign::Error, 0.8, 0, 0); break;
    case SPTR_ICONWARNING: Glyph(cr, Sign::Warning, 0.85, 0.6, 0); break;
    // An id that matches no entry leaves the image fully transparent.
    default: {
        // The sizing and moving pointers: double arrows along their directions; moving and sizing in
        // general take two at once.
        static const struct {
            SHORT iptr;
            double first, second; // degrees; the second < 0 for none
        } kArrows[] = {{SPTR_SIZEWE, 0, -1},   {SPTR_SIZENS, 90, -1}, {SPTR_SIZENWSE, 45, -1},
                       {SPTR_SIZENESW, 135, -1}, {SPTR_MOVE, 0, 90},  {SPTR_SIZE, 45, 135}};
        for (const auto& a : kArrows) {
            if (a.iptr != iptr)
                continue;
            DoubleArrow(cr, a.first);
            // The second arrow is painted over the first, so its white body covers the middle of
            // the crossing.
            if (a.second >= 0)
                DoubleArrow(cr, a.second);
        }
        break;
    }
    }
}

// The caller holds the table's mutex.
cairo_surface_t* SystemImage(Pointers& t, SHORT iptr)
{
    // The lookup inserts an empty entry for a new id; the null surface marks it as not yet drawn.
    auto& image = t.system[iptr];
    if (!image) {
        image.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPointerSize, kPointerSize));
        cairo_t* cr = cairo_create(image.get());
        Draw(cr, iptr);
        cairo_destroy(cr);
        // Completes pending drawing, so that code reading the pixels directly sees the finished
        // image.
        cairo_surface_flush(image.get());
    }
    return image.get();
}

// Recovers the id from a fixed handle by subtracting the base, so base + 3 gives 3 if that id is
// in range; 0 means the handle is not a fixed one.
SHORT SystemId(HPOINTER hptr)
{
    if (hptr > kSystemBase + kFirst - 1 && hptr <= kSystemBase + static_cast<HPOINTER>(kLast))
        return static_cast<SHORT>(hptr - kSystemBase);
    return 0;
}

} // namespace

// The table keeps ownership of the returned surface, so the caller must not destroy it. Destroying
// a copy's handle leaves the image in place. An unknown handle gives null.
cairo_surface_t* PointerImage(HPOINTER hptr)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    SHORT iptr = SystemId(hptr);
    if (!iptr) {
        auto it = t.copies.find(hptr);
        if (it == t.copies.end())
            return nullptr;
        iptr = it->second;
    }
    return SystemImage(t, iptr);
}

// Gives 0 for an unknown handle, which WinSetPointer turns into a refusal.
SHORT PointerId(HPOINTER hptr)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    if (SHORT iptr = SystemId(hptr))
        return iptr;
    auto it = t.copies.find(hptr);
    return it == t.copies.end() ? 0 : it->second;
}

} // namespace pm::win

using namespace pm::win;

extern "C" HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, SHORT iptr, BOOL fLoad)
{
    if (hwndDesktop != HWND_DESKTOP || iptr < kFirst || iptr > kLast)
        return NULLHANDLE;
    // The fixed handle is plain arithmetic, so it needs neither the lock nor an entry in the
    // table.
    if (!fLoad)
        return kSystemBase + static_cast<HPOINTER>(iptr);
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    const HPOINTER copy = t.next_copy++;
    // A copy records only its id, no pixels. Each call adds a new entry, which stays until
    // WinDestroyPointer erases it.
    t.copies.emplace(copy, iptr);
    return copy;
}

extern "C" BOOL APIENTRY WinDestroyPointer(HPOINTER hptr)
{
    // The system's own pointers are not the caller's to destroy.
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    // Erasing finds nothing for an unknown handle or a copy already destroyed, and the answer is
    // then FALSE.
    return t.copies.erase(hptr) ? TRUE : FALSE;
}
