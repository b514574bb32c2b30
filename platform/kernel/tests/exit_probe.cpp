// Registers exit-list routines that print their names, then ends the way argv[1] says:
// return, exit, thread-exit, or the name of a signal to raise (TERM, INT, HUP, QUIT, KILL).
#include <pm/kernel.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(const char* text) { [[maybe_unused]] ssize_t n = ::write(1, text, std::strlen(text)); }

void Say(const char* name, USHORT code)
{
    std::string line = std::string(name) + " " + std::to_string(code) + "\n";
    Say(line.c_str());
}

VOID LATE(USHORT code)
{
    Say("LATE", code);
    DosExitList(EXLST_EXIT, nullptr);
    Say("LATE returned from EXLST_EXIT\n");
}

VOID EARLY(USHORT code)
{
    Say("EARLY", code);
    DosExitList(EXLST_EXIT, nullptr);
}

VOID SAMEORDERFIRST(USHORT code)
{
    Say("SAMEORDERFIRST", code);
    DosExitList(EXLST_EXIT, nullptr);
}

VOID SAMEORDERSECOND(USHORT code)
{
    // Returns without handing on: the list goes on all the same.
    Say("SAMEORDERSECOND", code);
}

VOID REMOVED(USHORT code) { Say("REMOVED", code); }

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc > 1 ? argv[1] : "return";
    DosExitList(0xFF01, LATE);
    DosExitList(0x1001, SAMEORDERFIRST);
    DosExitList(0x1001, SAMEORDERSECOND);
    DosExitList(0x0001, EARLY);
    DosExitList(0x2001, REMOVED);
    DosExitList(EXLST_REMOVE, REMOVED);
    if (DosExitList(EXLST_EXIT, nullptr) != ERROR_INVALID_FUNCTION)
        Say("EXLST_EXIT outside the list did not fail\n");
    Say("main\n");
    if (how == "return")
        return 3;
    if (how == "exit")
        std::exit(4);
    const struct {
        const char* name;
        int signo;
    } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};
    for (const auto& s : signals) {
        if (how == s.name) {
            ::kill(::getpid(), s.signo);
            for (;;)
                ::pause();
        }
    }
    return 1;
}
