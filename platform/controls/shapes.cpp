// The y-flip and the shapes that every control draws the same way.
#include "draw.h"

#include <algorithm>

namespace pm::draw {

// Only adds to the path; the caller sets the colour and fills. There is no null test here, so
// canvas.cairo() must be checked first, as FillRect does.
void Canvas::Rectangle(const RECTL& r) const
{
    cairo_rectangle(cr_, r.xLeft, Y(r.yTop), r.xRight - r.xLeft, r.yTop - r.yBottom);
}

void SetColour(const Canvas& canvas, Colour c)
{
    cairo_set_source_rgb(canvas.cairo(), c.r, c.g, c.b);
}

void FillRect(const Canvas& canvas, const RECTL& r, Colour c)
{
    if (!canvas.cairo() || r.xRight <= r.xLeft || r.yTop <= r.yBottom)
        return;
    SetColour(canvas, c);
    canvas.Rectangle(r);
    cairo_fill(canvas.cairo());
}

void DrawBevel(const Canvas& canvas, const RECTL& r, Bevel kind, int width)
{
    for (int i = 0; i < width; ++i) {
        const LONG l = r.xLeft + i, b = r.yBottom + i, rt = r.xRight - i, t = r.yTop - i;
        if (rt - l < 2 || t - b < 2)
            return;
        // A sunken bevel of width 2 thus gets kDarkShadow outside and kShadow inside at the top
        // and left, kLight at the bottom and right.
        Colour lit = kLight, shade = (i == 0 && width > 1) ? kDarkShadow : kShadow;
        if (kind == Bevel::kSunken)
            std::swap(lit, shade);
        FillRect(canvas, RECTL{l, t - 1, rt - 1, t}, lit);     // top, without the right corner
        FillRect(canvas, RECTL{l, b + 1, l + 1, t}, lit);      // left, without the bottom corner
        FillRect(canvas, RECTL{l, b, rt, b + 1}, shade);       // bottom
        FillRect(canvas, RECTL{rt - 1, b, rt, t}, shade);      // right
    }
}

void DrawFocusMark(const Canvas& canvas, const RECTL& r)
{
    cairo_t* cr = canvas.cairo();
    if (!cr || r.xRight - r.xLeft < 2 || r.yTop - r.yBottom < 2)
        return;
    // Without the save and restore, the dash and line width would stay set for the caller's next
    // strokes.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double dash[] = {1.0, 1.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.0);
    SetColour(canvas, kText);
    // Through the centres of the rectangle's outer pixels.
    cairo_rectangle(cr, r.xLeft + 0.5, canvas.Y(r.yTop) + 0.5, r.xRight - r.xLeft - 1, r.yTop - r.yBottom - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawArrowButton(const Canvas& c, const RECTL& box, bool vertical, bool back, bool enabled, bool pressed)
{
    FillRect(c, box, kFace);
    DrawBevel(c, box, pressed ? Bevel::kSunken : Bevel::kRaised);
    cairo_t* cr = c.cairo();
    const double cx = (box.xLeft + box.xRight) / 2.0, cy = c.Y(box.yBottom) - (box.yTop - box.yBottom) / 2.0;
    const double s = std::max(2.0, (std::min(box.xRight - box.xLeft, box.yTop - box.yBottom)) / 4.0);
    // A triangle pointing up, down, left or right (cairo's y grows downward).
    if (vertical) {
        const double d = back ? -1 : 1;
        cairo_move_to(cr, cx - s, cy - d * s / 2);
        cairo_line_to(cr, cx + s, cy - d * s / 2);
        cairo_line_to(cr, cx, cy + d * s / 2);
    } else {
        const double d = back ? -1 : 1;
        cairo_move_to(cr, cx - d * s / 2, cy - s);
        cairo_line_to(cr, cx - d * s / 2, cy + s);
        cairo_line_to(cr, cx + d * s / 2, cy);
    }
    cairo_close_path(cr);
    SetColour(c, enabled ? kText : kGreyText);
    cairo_fill(cr);
}

} // namespace pm::draw
