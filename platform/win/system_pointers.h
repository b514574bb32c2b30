// The system's pointers and icons: one image each, drawn on first use, shared by every caller that
// asks without a copy, and copies that their caller destroys.
#pragma once

#include <pm/win.h>

#include <cairo.h>

namespace pm::win {

inline constexpr int kPointerSize = 32;

// The image of a pointer handle from WinQuerySysPointer (a 32x32 ARGB surface that lives as long as
// the handle), or null for a handle that is none.
cairo_surface_t* PointerImage(HPOINTER hptr);

// The system pointer (SPTR_*) that a handle is or copies; 0 for none.
SHORT PointerId(HPOINTER hptr);

} // namespace pm::win
