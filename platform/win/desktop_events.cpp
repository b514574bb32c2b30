#include "desktop_events.h"

#include "activation.h"
#include "cross_process.h"
#include "focus.h"
#include "input_hooks.h"
#include "owner_thread.h"
#include "pointer_input.h"
#include "system_values.h"
#include "tool_answers.h"
#include "window_registry.h"

#include <pm/win.h>

#include <utility>
#include <vector>

namespace pm::win {

using namespace protocol;

void DesktopEvents::Welcomed(const Welcome& m)
{
    Registry().SetSlot(m.slot);
    SetScreenSize(m.screen_cx, m.screen_cy);
}

// The hooks that the desktop announced are gone with it.
void DesktopEvents::DesktopGone() { UpdateHookChain({}); }

void DesktopEvents::On(Refused& m) { connection_.DroppedBecause(std::move(m.reason)); }

void DesktopEvents::On(Shutdown&) { connection_.Ending(); }

void DesktopEvents::On(HookChain& m) { UpdateHookChain(m.hooks); }

// The screen took a new size: the system values change, then every top-level window of the
// process but popups hears it, as the platform tells them, and frames follow. The process posts it
// itself, so that a window it is making as the size changes, which the desktop may not know yet,
// hears it too.
void DesktopEvents::On(ScreenSize& m)
{
    SetScreenSize(m.cx, m.cy);
    const std::vector<HWND> tops = Registry().Read([](const WindowTree& tree) {
        std::vector<HWND> out;
        for (const auto& [hwnd, w] : tree.windows())
            if (w->IsTop() && !w->hooks.popup && !w->destroying)
                out.push_back(hwnd);
        return out;
    });
    for (const HWND top : tops)
        WinPostMsg(top, WM_SYSVALUECHANGED, MPFROMSHORT(SV_CXSCREEN), MPFROMSHORT(SV_CYSCREEN));
}

void DesktopEvents::On(Input& m)
{
    QMSG q{};
    q.hwnd = m.hwnd;
    q.msg = m.msg;
    q.mp1 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp1));
    q.mp2 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp2));
    q.time = m.time;
    q.ptl = POINTL{m.x, m.y};
    if (m.msg >= WM_MOUSEFIRST && m.msg <= WM_MOUSELAST && !RoutePointer(m.hwnd, m.msg, m.x, m.y, m.time, q))
        return;
    if (auto queue = Registry().QueueOf(q.hwnd))
        queue->PushInput(q);
}

// Another program of the session has this key: only this process's hooks hear it, never a window.
void DesktopEvents::On(SessionKey& m)
{
    QMSG q{};
    q.hwnd = NULLHANDLE;
    q.msg = m.msg;
    q.mp1 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp1));
    q.mp2 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp2));
    q.time = m.time;
    q.ptl = POINTL{m.x, m.y};
    GiveSessionKey(q);
}

void DesktopEvents::On(FocusChange& m)
{
    if (FocusMovedByDesktop(m.hwnd, m.gained))
        RunOnOwner(m.hwnd, [m] { WinSendMsg(m.hwnd, WM_SETFOCUS, MPFROMHWND(m.other), MPFROMSHORT(m.gained)); });
}

void DesktopEvents::On(CaptureLost& m) { CaptureLostByDesktop(m.hwnd); }

void DesktopEvents::On(ActiveChange& m)
{
    ActiveChangedByDesktop(m.top, m.active);
    RunOnOwner(m.top, [m] { WinSendMsg(m.top, WM_ACTIVATE, MPFROMSHORT(m.active), MPFROMHWND(m.top)); });
}

void DesktopEvents::On(PlaceTop& m)
{
    RunOnOwner(m.hwnd, [m] {
        // A frame that its program placed first keeps that place from the shell, not from a track
        // or the session's window manager.
        const bool apply = m.reason == PlaceTop::kTrack || m.reason == PlaceTop::kHost || Registry().Edit([&](WindowTree& tree) {
            auto w = tree.Find(m.hwnd);
            return w && std::exchange(w->awaits_shell_place, false);
        });
        if (apply)
            WinSetWindowPos(m.hwnd, 0, static_cast<SHORT>(m.x), static_cast<SHORT>(m.y), static_cast<SHORT>(m.cx),
                            static_cast<SHORT>(m.cy), SWP_MOVE | SWP_SIZE);
    });
}

void DesktopEvents::On(SwitchedTo& m)
{
    RunOnOwner(m.hwnd, [m] {
        const bool minimized = Registry().Read([&](const WindowTree& tree) {
            auto w = tree.Find(m.hwnd);
            return w && w->class_name == ClassKey(WC_FRAME) && (w->style & WS_MINIMIZED);
        });
        if (minimized)
            WinSendMsg(m.hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_RESTORE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    });
}

void DesktopEvents::On(SystemCommand& m)
{
    RunOnOwner(m.hwnd, [m] {
        WinSendMsg(m.hwnd, WM_SYSCOMMAND, MPFROMSHORT(m.command), MPFROM2SHORT(m.source, FALSE));
    });
}

// From another program: its sender's library refuses a message that carries an address, and so
// does this one, for a program that speaks the protocol itself.
void DesktopEvents::On(Posted& m)
{
    if (!CrossesProcesses(m.msg))
        return;
    WinPostMsg(m.hwnd, m.msg, reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp1)),
               reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp2)));
}

void DesktopEvents::On(DoSetPos& m) { AnswerSetPos(m); }
void DesktopEvents::On(DoQueryTree& m) { AnswerQueryTree(m); }
void DesktopEvents::On(DoQueryText& m) { AnswerQueryText(m); }
void DesktopEvents::On(DoChooseMenu& m) { AnswerChooseMenu(m); }
void DesktopEvents::On(DoClose& m) { AnswerClose(m); }

void DesktopEvents::On(Done& m) { connection_.Answered(m.req, std::move(m)); }
void DesktopEvents::On(Text& m) { connection_.Answered(m.req, std::move(m)); }

} // namespace pm::win
