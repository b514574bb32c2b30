// The system font as cairo draws it, for the drawing module's own files.
#pragma once

#include <cairo.h>

namespace pm::draw {

// The one scaled font of the process; it lives for the whole run.
cairo_scaled_font_t* SystemScaledFont();

} // namespace pm::draw
