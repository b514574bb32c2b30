// A set of pixels as rectangles that do not overlap (what changed on the screen, or in a window's
// buffer), kept by cairo's region.
#pragma once

#include <cstdint>
#include <vector>

struct _cairo_region;

namespace pm::desktop {

// From the top-left corner, y downward, as an image's rows.
struct Rect {
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool empty() const { return cx <= 0 || cy <= 0; }
    bool operator==(const Rect&) const = default;
};

Rect Intersect(const Rect& a, const Rect& b);

class Region {
public:
    Region();
    explicit Region(const Rect& r);
    ~Region();
    Region(const Region& other);
    Region& operator=(const Region& other);
    Region(Region&& other) noexcept;
    Region& operator=(Region&& other) noexcept;

    bool empty() const;
    void Add(const Rect& r);
    void Add(const Region& other);
    // Keeps only what lies inside r.
    void Clip(const Rect& r);
    void Translate(std::int32_t dx, std::int32_t dy);
    void Clear();
    // The rectangles, top first, each row of them left first.
    std::vector<Rect> Rects() const;
    bool operator==(const Region& other) const;

private:
    _cairo_region* region_;
};

} // namespace pm::desktop
