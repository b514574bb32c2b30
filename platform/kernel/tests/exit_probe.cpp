// Registers exit-list routines that print their names, then ends the way argv[1] says: return,
// exit, the name of a signal to raise (TERM, INT, HUP, QUIT, KILL), or pause: wait in pause() for a
// signal from outside and return from main when pause returns. "pause-after-thread" first starts a
// thread that sleeps with every signal open, before any routine is added. "busy": main writes a
// variable after adding the routines and then counts until a signal from outside ends it; a first
// routine says whether it saw the write and whether main stood still meanwhile.
#include <pm/kernel.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

// Set by main when pause() returns, which it must not do for the signals that end the process.
std::atomic<bool> g_main_went_on{false};
bool g_pausing = false;

VOID EARLY(USHORT code)
{
    // Gives a main thread that wrongly goes on the time to show itself before the list goes on.
    for (int i = 0; g_pausing && i < 200 && !g_main_went_on.load(); ++i)
        ::usleep(1000);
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

// "busy": main, having added the routines, writes g_written and then counts without end.
int g_written = 0;
std::atomic<unsigned long> g_count{0};

// Runs after EARLY: what main wrote is seen, and main stands still while the list runs.
VOID WATCHMAIN(USHORT code)
{
    const unsigned long before = g_count.load();
    ::usleep(50000);
    const bool still = g_count.load() == before;
    Say(g_written == 1 ? "WATCHMAIN saw the write" : "WATCHMAIN missed the write", code);
    Say(still ? "WATCHMAIN main stood still\n" : "WATCHMAIN main went on\n");
    DosExitList(EXLST_EXIT, nullptr);
}

// Says "pausing" once the main thread sleeps, that is once it is in pause(). This thread takes no
// signal, so that one from outside finds the main thread or the platform's watcher.
void SayWhenMainSleeps()
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    const std::string stat = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
    for (;;) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
            break;
        ::usleep(1000);
    }
    Say("pausing\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc > 1 ? argv[1] : "return";
    if (how == "pause-after-thread")
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
    if (how == "busy")
        DosExitList(0x0001, WATCHMAIN);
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
    if (how == "busy") {
        g_written = 1;
        Say("busy\n");
        for (;;) {
            g_count.fetch_add(1);
            ::usleep(100);
        }
    }
    if (how == "pause" || how == "pause-after-thread") {
        g_pausing = true;
        std::thread(SayWhenMainSleeps).detach();
        ::pause();
        g_main_went_on.store(true);
        Say("main went on after pause\n");
        return 5;
    }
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
