// For the test clients that a test drives line by line: each line of standard input, read on a
// thread of its own, runs as a command on the thread of the windows, inside its message loop; the
// client answers with lines on standard output.
#pragma once

#include <pm/win.h>

#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

namespace pm::test {

// One line to standard output, written at once.
inline void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

using LineCommand = void (*)(const std::string& line);

// How many WM_QUITs the message loop lets pass before one ends it: a program that ignores the
// desktop's shutdown. Each one ignored is said.
inline int g_quits_to_ignore = 0;

// Says "ready" and runs the message loop of this thread's queue, running command for each line
// until the input ends; then returns.
inline void RunLineCommands(HAB hab, LineCommand command)
{
    static LineCommand run;
    run = command;
    WinRegisterClass(hab, const_cast<PSZ>("LineCommands"),
                     [](HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
                         if (msg != WM_USER)
                             return WinDefWindowProc(hwnd, msg, mp1, mp2);
                         run(*static_cast<const std::string*>(mp1));
                         return nullptr;
                     },
                     0, 0);
    const HWND commands = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("LineCommands"), nullptr, 0, 0, 0, 0, 0,
                                          NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
    std::thread input([commands] {
        std::string line;
        while (std::getline(std::cin, line))
            WinSendMsg(commands, WM_USER, &line, nullptr);
        WinPostMsg(commands, WM_QUIT, nullptr, nullptr);
    });
    // The reader may still be in its send when the program ends.
    input.detach();
    Say("ready");
    QMSG qmsg;
    for (;;) {
        if (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab, &qmsg);
        else if (g_quits_to_ignore > 0) {
            --g_quits_to_ignore;
            Say("ignored WM_QUIT");
        } else
            break;
    }
}

} // namespace pm::test
