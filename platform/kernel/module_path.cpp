/*
 * Resolves a path, then checks owner and write permission on the file and on each folder up to the
 * root, stopping at the first refusal. The group lookup comes last, when owner and world bits have
 * passed. The output path is set once resolving succeeds, so a refusal may leave it filled.
 */
#include "module_path.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pm {

namespace {

bool OursOrRoots(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// A user's private group (its primary group, listing no other member) lets nobody else write.
bool IsPrivateGroupOf(gid_t gid, uid_t owner)
{
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* user = nullptr;
    if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &user) != 0 || !user || pw.pw_gid != gid)
        return false;
    // Copied because pw_name points into the buffer that getgrgid_r reuses.
    const std::string name = pw.pw_name;
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    for (char** member = gr.gr_mem; member && *member; ++member)
        if (name != *member)
            return false;
    return true;
}

} // namespace

std::string WhyNotLoadable(const std::string& path, std::string& real)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string("its path cannot be resolved: ") + std::strerror(errno);
    real = resolved;
    std::free(resolved);
    // Upwards from the file: whoever may change any folder on the way may put another file there.
    std::string at = real;
    for (bool file = true;; file = false) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return "cannot examine " + at + ": " + std::strerror(errno);
        if (file && !S_ISREG(st.st_mode))
            return real + " is not a regular file";
        if (!OursOrRoots(st))
            return at + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        // In a sticky folder (mode 1777, say) others may add entries but not replace ours or
        // root's, and the entry below has already passed the owner check. On the file itself the
        // bit excuses nothing.
        const bool sticky = !file && (st.st_mode & S_ISVTX);
        if ((st.st_mode & S_IWOTH) && !sticky)
            return at + " may be written by every user";
        if ((st.st_mode & S_IWGRP) && !sticky && !IsPrivateGroupOf(st.st_gid, st.st_uid))
            return at + " may be written by its group (gid " + std::to_string(st.st_gid) + ")";
        if (at == "/")
            return {};
        const size_t slash = at.rfind('/');
        // /usr/x.so becomes /usr, then "/", named outright because substr would give an empty
        // string there.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

} // namespace pm
