#include "sdl_pointer_shapes.h"

#include <pm/win.h>

namespace pm::desktop {

SdlPointerShapes::~SdlPointerShapes() { Free(); }

void SdlPointerShapes::Free()
{
    for (SDL_Cursor*& cursor : cursors_) {
        if (cursor)
            SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    shown_ = SDL_NUM_SYSTEM_CURSORS;
}

void SdlPointerShapes::Show(std::uint16_t shape)
{
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
    case SPTR_TEXT: id = SDL_SYSTEM_CURSOR_IBEAM; break;
    case SPTR_WAIT: id = SDL_SYSTEM_CURSOR_WAIT; break;
    case SPTR_SIZE:
    case SPTR_MOVE: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case SPTR_SIZENWSE: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case SPTR_SIZENESW: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case SPTR_SIZEWE: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case SPTR_SIZENS: id = SDL_SYSTEM_CURSOR_SIZENS; break;
    default: break;
    }
    if (id == shown_)
        return;
    SDL_Cursor*& cursor = cursors_[id];
    if (!cursor)
        cursor = SDL_CreateSystemCursor(id);
    if (cursor) {
        SDL_SetCursor(cursor);
        shown_ = id;
    }
}

} // namespace pm::desktop
