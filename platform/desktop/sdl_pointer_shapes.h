// The platform's system pointers as SDL's system cursors, for the presenters that read SDL.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace pm::desktop {

class SdlPointerShapes {
public:
    SdlPointerShapes() = default;
    ~SdlPointerShapes();
    SdlPointerShapes(const SdlPointerShapes&) = delete;
    SdlPointerShapes& operator=(const SdlPointerShapes&) = delete;

    // Shows one of the system's pointers (SPTR_*; any other as the arrow) on SDL's windows. Each
    // cursor is made once and kept, and set only when the shape changes: SDL defines its cursor on
    // every one of its windows.
    void Show(std::uint16_t shape);
    // Frees the cursors while SDL's video still runs; nothing is shown after it.
    void Free();

private:
    SDL_Cursor* cursors_[SDL_NUM_SYSTEM_CURSORS] = {};
    SDL_SystemCursor shown_ = SDL_NUM_SYSTEM_CURSORS;
};

} // namespace pm::desktop
