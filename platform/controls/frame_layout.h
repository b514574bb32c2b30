// Where a frame's controls go: which parts a frame has, from its creation flags and frame style,
// and their rectangles for a frame of a given size. Pure geometry, so that it is tested alone.
#pragma once

#include "scrollbar.h"

#include <pm/win.h>

namespace pm::controls {

// Pixels. The title bar's row holds the system-menu button at its left and the minimise and
// maximise buttons at its right, each a square as high as the row; the action bar (FID_MENU) lies
// below the row across the whole inside of the border.
inline constexpr LONG kTitleBarHeight = 20;
inline constexpr LONG kMenuBarHeight = 21; // the action bar's, the system font's height + 6
inline constexpr LONG kSizeBorder = 4; // FCF_SIZEBORDER: the frame can be sized by its edges
inline constexpr LONG kDlgBorder = 4;  // FS_DLGBORDER: as thick, but not sizable
inline constexpr LONG kThinBorder = 1; // FS_BORDER
// A sizing border's corners reach this far along each edge, so that they are easy to hit.
inline constexpr LONG kCornerReach = 16;

struct FrameParts {
    bool sysmenu = false, titlebar = false, minbutton = false, maxbutton = false, menu = false;
    bool vscroll = false, hscroll = false;
    LONG border = 0;
    bool sizable = false;
    LONG menu_height = kMenuBarHeight;
};

// The parts of a frame with these creation flags (FCF_*) and style (FS_*). The border is the
// sizing one when either asks for it, then the dialog border, then the thin one.
FrameParts PartsOf(ULONG create_flags, ULONG frame_style);

// Rectangles in the frame's coordinates (lower-left origin, y up); an absent part's is empty
// (all zero). The scroll bars (FCF_VERTSCROLL, FCF_HORZSCROLL) stand along the right and bottom
// edges of what the border, the title row and the action bar leave, and the client fills the
// rest; where both bars are, the corner between them belongs to neither.
struct FrameRects {
    RECTL sysmenu{}, titlebar{}, minmax{}, menu{}, vscroll{}, hscroll{}, client{};
};
FrameRects LayOut(const FrameParts& parts, LONG cx, LONG cy);

// The smallest frame that still shows its title row's buttons and a sliver of its client.
void MinimumSize(const FrameParts& parts, LONG& cx, LONG& cy);

// Which edges of a sizing border lie under a point of the frame: or'ed kEdge* bits, 0 for none.
enum Edge : unsigned { kEdgeLeft = 1, kEdgeRight = 2, kEdgeBottom = 4, kEdgeTop = 8 };
unsigned EdgesAt(const FrameParts& parts, LONG cx, LONG cy, LONG x, LONG y);

// The system pointer that shows sizing by those edges (SPTR_SIZE*), or SPTR_ARROW.
SHORT PointerForEdges(unsigned edges);

} // namespace pm::controls
