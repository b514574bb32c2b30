#include "region.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

namespace pm::desktop {
namespace {

cairo_rectangle_int_t ToCairo(const Rect& r) { return {r.x, r.y, r.cx, r.cy}; }

} // namespace

// In 64 bits: a rectangle a program names may reach past the 32-bit range.
Rect Intersect(const Rect& a, const Rect& b)
{
    const std::int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.cx, std::int64_t{b.x} + b.cx);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.cy, std::int64_t{b.y} + b.cy);
    if (right <= left || bottom <= top)
        return {};
    return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
                static_cast<std::int32_t>(bottom - top)};
}

Region::Region() : region_(cairo_region_create()) {}

Region::Region(const Rect& r) : Region() { Add(r); }

Region::~Region()
{
    if (region_)
        cairo_region_destroy(region_);
}

Region::Region(const Region& other) : region_(cairo_region_copy(other.region_)) {}

Region& Region::operator=(const Region& other)
{
    if (this != &other) {
        cairo_region_t* copy = cairo_region_copy(other.region_);
        cairo_region_destroy(region_);
        region_ = copy;
    }
    return *this;
}

// The moved-from region stays a valid, empty one.
Region::Region(Region&& other) noexcept : region_(std::exchange(other.region_, cairo_region_create())) {}

Region& Region::operator=(Region&& other) noexcept
{
    std::swap(region_, other.region_);
    cairo_region_destroy(other.region_);
    other.region_ = cairo_region_create();
    return *this;
}

bool Region::empty() const { return cairo_region_is_empty(region_); }

void Region::Add(const Rect& r)
{
    if (r.empty())
        return;
    const cairo_rectangle_int_t c = ToCairo(r);
    cairo_region_union_rectangle(region_, &c);
}

void Region::Add(const Region& other) { cairo_region_union(region_, other.region_); }

void Region::Clip(const Rect& r)
{
    const cairo_rectangle_int_t c = ToCairo(r.empty() ? Rect{} : r);
    cairo_region_intersect_rectangle(region_, &c);
}

void Region::Translate(std::int32_t dx, std::int32_t dy) { cairo_region_translate(region_, dx, dy); }

void Region::Clear()
{
    cairo_region_destroy(region_);
    region_ = cairo_region_create();
}

std::vector<Rect> Region::Rects() const
{
    std::vector<Rect> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region_)));
    for (std::size_t i = 0; i < rects.size(); ++i) {
        cairo_rectangle_int_t c;
        cairo_region_get_rectangle(region_, static_cast<int>(i), &c);
        rects[i] = Rect{c.x, c.y, c.width, c.height};
    }
    return rects;
}

bool Region::operator==(const Region& other) const { return cairo_region_equal(region_, other.region_); }

} // namespace pm::desktop
