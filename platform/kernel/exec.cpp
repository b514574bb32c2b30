// Program start. The hook library calls this on every matching key press, in whatever process read
// the key and on whatever thread, so it keeps no lock and does little beyond posix_spawn.
#include "argument_split.h"
#include "child_reaper.h"

#include <pm/kernel.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The argument block is the program-name string, the argument string and one more zero byte.
std::vector<std::string> ArgumentsOf(const char* block, const char* program)
{
    if (!block)
        return {program};
    std::vector<std::string> arguments{block};
    const char* argument_string = block + std::strlen(block) + 1;
    const pm::LeadByteRanges lead_bytes = pm::LeadByteRangesOf(pm::SystemCodePage());
    std::vector<std::string> rest = pm::SplitArguments(argument_string, lead_bytes);
    arguments.insert(arguments.end(), std::make_move_iterator(rest.begin()),
                     std::make_move_iterator(rest.end()));
    return arguments;
}

// "NAME=value\0...\0\0": the strings up to the first empty one.
std::vector<char*> EnvironmentOf(char* block)
{
    std::vector<char*> variables;
    for (char* p = block; *p; p += std::strlen(p) + 1)
        variables.push_back(p);
    variables.push_back(nullptr);
    return variables;
}

bool DirectoryOfPathExists(const char* path)
{
    const std::string_view view(path);
    const size_t slash = view.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return true;
    struct stat st {};
    return ::stat(std::string(view.substr(0, slash)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

USHORT ErrorOfSpawn(int error, const char* program, bool searched)
{
    switch (error) {
    case ENOENT:
        return searched || DirectoryOfPathExists(program) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
    case E2BIG: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_ACCESS_DENIED; // EACCES, EPERM, ETXTBSY, EISDIR
    }
}

void CopyFailName(PCHAR buffer, SHORT size, const char* program)
{
    if (!buffer || size <= 0)
        return;
    const size_t length = std::min(std::strlen(program), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, program, length);
    buffer[length] = '\0';
}

bool IsTrap(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGTRAP ||
           signo == SIGSYS;
}

// The started program begins as a fresh one would, whatever the thread that read the key had
// blocked and whatever the host process ignores.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&attr_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

} // namespace

extern "C" USHORT APIENTRY DosExecPgm(PCHAR achFailName, SHORT cbFailName, USHORT fExecFlags, PSZ pszArgs,
                                      PSZ pszEnv, PRESULTCODES prescResults, PSZ pszPgmName)
{
    if (fExecFlags != EXEC_SYNC && fExecFlags != EXEC_ASYNC)
        return ERROR_INVALID_FUNCTION;
    if (!pszPgmName || !prescResults)
        return ERROR_INVALID_PARAMETER;

    std::vector<std::string> arguments = ArgumentsOf(pszArgs, pszPgmName);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment;
    if (pszEnv)
        environment = EnvironmentOf(pszEnv);
    char* const* envp = pszEnv ? environment.data() : environ;

    static const SpawnAttributes attributes;
    const bool search = std::strchr(pszPgmName, '/') == nullptr;
    pid_t pid = 0;
    const int error = search ? ::posix_spawnp(&pid, pszPgmName, nullptr, attributes.get(), argv.data(), envp)
                             : ::posix_spawn(&pid, pszPgmName, nullptr, attributes.get(), argv.data(), envp);
    if (error != 0) {
        CopyFailName(achFailName, cbFailName, pszPgmName);
        return ErrorOfSpawn(error, pszPgmName, search);
    }

    if (fExecFlags == EXEC_ASYNC) {
        // The started program goes first. It often starts on this CPU, where it would otherwise
        // wait for what the caller does next (a hook returns to its message loop, which spins
        // before it sleeps): measured, 60-70 us later in the median.
        ::sched_yield();
        pm::ReapWhenEnded(pid);
        prescResults->codeTerminate = static_cast<USHORT>(pid & 0xFFFF);
        prescResults->codeResult = 0;
        return NO_ERROR;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Someone else reaped it (the host ignores SIGCHLD): its end is unknown.
            prescResults->codeTerminate = TC_EXIT;
            prescResults->codeResult = 0;
            return NO_ERROR;
        }
    }
    if (WIFEXITED(status)) {
        prescResults->codeTerminate = TC_EXIT;
        prescResults->codeResult = static_cast<USHORT>(WEXITSTATUS(status));
    } else {
        const int signo = WTERMSIG(status);
        prescResults->codeTerminate = IsTrap(signo) ? TC_TRAP : TC_KILLPROCESS;
        prescResults->codeResult = static_cast<USHORT>(signo);
    }
    return NO_ERROR;
}
