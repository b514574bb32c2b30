// A small program that tests start: it appends one line about itself to the file named by
// $PM_RECORDER_LOG and ends. The line holds its pid, its parent's pid, its open descriptors above 2
// and its argument vector, each field percent-encoded so that any byte survives.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Encode(const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p > 0x20 && *p < 0x7F && *p != '%') {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "?";
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own)
            continue;
        if (!list.empty())
            list += ',';
        list += entry->d_name;
    }
    ::closedir(dir);
    return list.empty() ? "-" : list;
}

} // namespace

int main(int argc, char** argv)
{
    const char* log = std::getenv("PM_RECORDER_LOG");
    if (!log)
        return 2;
    std::string line = std::to_string(::getpid()) + '\t' + std::to_string(::getppid()) + '\t' +
                       OpenDescriptors();
    for (int i = 0; i < argc; ++i)
        line += '\t' + (argv[i][0] ? Encode(argv[i]) : std::string("%"));
    line += '\n';
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 3;
    // One write per line, so that concurrent starts never interleave.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (const char* hold = std::getenv("PM_RECORDER_SLEEP_MS"))
        ::usleep(static_cast<useconds_t>(std::atoi(hold)) * 1000);
    return ok ? 0 : 4;
}
