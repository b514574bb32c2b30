/*
 * Opens the per-user directory and implements the locks that decide whether an object in it is
 * still in use. Ownership and mode are examined on the open descriptor, so the directory that was
 * checked is the one later used, even if the path changes meanwhile. Two kinds of lock work
 * together: flock on the directory puts its users in turn, and a shared lock on each object's file
 * marks a living holder. Asking for other holders and unlinking are separate steps, so both must
 * happen under the directory lock.
 */
#include "runtime_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pm {

namespace {

// A trailing slash would make the kernel follow a symbolic link that O_NOFOLLOW refuses without it.
std::string WithoutTrailingSlashes(std::string path)
{
    // Stops at one character, so that "/" itself remains.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string RuntimeDirPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("PM_RUNTIME_DIR"); dir && *dir)
        return WithoutTrailingSlashes(dir);
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/pm";
    return "/tmp/pm-" + std::to_string(::geteuid());
}

} // namespace

RuntimeDir OpenRuntimeDir(std::string& error)
{
    RuntimeDir dir;
    dir.path = RuntimeDirPath();
    // An existing directory is no failure here; the checks below decide whether it is acceptable.
    if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the runtime directory " + dir.path + ": " + std::strerror(errno);
        return dir;
    }
    UniqueFd fd(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Saved first because lstat may overwrite errno. The lstat only chooses the wording; the
        // open has already failed.
        const int open_error = errno;
        struct stat link {};
        if (::lstat(dir.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            error = "the runtime directory " + dir.path + " is a symbolic link; refusing to use it";
        else
            error = "cannot open the runtime directory " + dir.path + ": " + std::strerror(open_error);
        return dir;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = "cannot examine the runtime directory " + dir.path + ": " + std::strerror(errno);
        return dir;
    }
    if (st.st_uid != ::geteuid()) {
        error = "the runtime directory " + dir.path + " belongs to another user; refusing to use it";
        return dir;
    }
    // Any permission bit for group or others is enough: mode 0750 leaves 050 and is refused.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the runtime directory " + dir.path + " is open to other users (mode " + mode +
                "); make it private with chmod 700";
        return dir;
    }
    // Handed over only after every check, so a result with a descriptor is one that passed them.
    dir.fd = std::move(fd);
    return dir;
}

RuntimeDir OpenRuntimeDirOrReport()
{
    std::string error;
    RuntimeDir dir = OpenRuntimeDir(error);
    if (!dir.fd) {
        // Shared by all threads and keyed by the whole message, so a different reason is still
        // reported.
        static std::mutex mutex;
        static std::set<std::string> reported;
        std::lock_guard lock(mutex);
        if (reported.insert(error).second)
            std::fprintf(stderr, "pm: %s\n", error.c_str());
    }
    return dir;
}

RuntimeDirLock::RuntimeDirLock(int dir_fd) : fd_(dir_fd)
{
    // A signal can interrupt the wait, which is then taken up again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

RuntimeDirLock::~RuntimeDirLock() { ::flock(fd_, LOCK_UN); }

bool HoldShared(int fd)
{
    // Start 0 with length 0 covers the whole file, however far it grows. The zeroed structure also
    // leaves l_pid at 0, which these lock commands require.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int rc;
    while ((rc = ::fcntl(fd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool HasOtherHolders(int fd)
{
    // Our own lock never conflicts with this query, every other holder's does.
    struct flock query {};
    // Asks for a write lock because that conflicts with the shared locks of others; a read query
    // would not see them.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &query) != 0)
        return true; // cannot tell: keep the object rather than destroy a live one
    return query.l_type != F_UNLCK;
}

void RemoveIfLastHolder(int dir_fd, int fd, const std::string& name)
{
    // Inode and device together identify a file, so a new file under the old name is not removed.
    struct stat mine {}, named {};
    if (!HasOtherHolders(fd) && ::fstat(fd, &mine) == 0 &&
        ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
        ::unlinkat(dir_fd, name.c_str(), 0);
}

void RemoveStaleObjects(int dir_fd)
{
    // Held to the end, so no file is seen between its creation and its creator's lock.
    RuntimeDirLock lock(dir_fd);
    // The directory is read through a descriptor of its own, which closedir takes.
    const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    // Collected first, so that nothing is unlinked while the directory is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const bool segment = name.rfind("shm.", 0) == 0;
        // "mod." and ".data" take 9 characters, so at least one must stand between them;
        // "mod.data", where they share the dot, does not match.
        const bool data = name.rfind("mod.", 0) == 0 && name.size() > 9 && name.ends_with(".data");
        if (segment || data)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        // A link, an entry that cannot be opened or one that is not a regular file is left alone.
        UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && !HasOtherHolders(fd.get()))
            ::unlinkat(dir_fd, name.c_str(), 0);
    }
}

} // namespace pm
