#include "regular_file.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pm::files {

namespace {

std::string Kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string NotAFile(mode_t mode)
{
    return "it is not a file: it is " + Kind(mode);
}

} // namespace

bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out, std::string& error)
{
    // Not blocking: a FIFO opens at once and is then refused by its type.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotAFile(st.st_mode);
        return false;
    }
    const std::string too_large = "it is larger than " + std::to_string(max_size) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
        error = too_large;
        return false;
    }
    // The size is only a hint: the file may grow while it is read, so the bound is kept here too.
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    while (true) {
        if (used == text.size()) {
            if (text.size() > max_size) {
                error = too_large;
                return false;
            }
            text.resize(std::min(text.size() * 2, max_size + 1));
        }
        const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_size) {
        error = too_large;
        return false;
    }
    text.resize(used);
    out = std::move(text);
    return true;
}

std::string NotRegular(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return Kind(st.st_mode);
}

namespace {

// The file that writing path replaces: path itself, or the file a symbolic link names.
bool Target(const std::string& path, std::string& target, std::string& error)
{
    target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0)
        return true;
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &st) != 0) {
        error = "it is a symbolic link to nothing";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotAFile(st.st_mode) + ", and only a regular file is replaced";
        return false;
    }
    if (S_ISLNK(link.st_mode)) {
        std::error_code ec;
        target = std::filesystem::canonical(path, ec).string();
        if (ec) {
            error = ec.message();
            return false;
        }
    }
    return true;
}

} // namespace

bool Replaceable(const std::string& path, std::string& error)
{
    std::string target;
    return Target(path, target, error);
}

bool WriteRegularFile(const std::string& path, std::string_view bytes, std::string& error)
{
    std::string target;
    if (!Target(path, target, error))
        return false;

    // A fresh name beside the target, so that no other file is overwritten on the way.
    std::string temporary = target + ".XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        error = std::string("cannot make a file beside it: ") + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        ::unlink(temporary.c_str());
        error = why;
        return false;
    };
    // The mode a file made by open(2) would have, not mkstemp's private one.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0)
        return fail(std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0)
        return fail(std::strerror(errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(std::strerror(errno));
    return true;
}

void RemoveRegularFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(path.c_str());
}

bool SameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec)
        return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

} // namespace pm::files
