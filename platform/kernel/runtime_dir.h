// The per-user runtime directory that holds the platform's named objects: shared segments, module
// data instances and the desktop's socket.
#pragma once

#include "unique_fd.h"

#include <string>

namespace pm {

struct RuntimeDir {
    std::string path;
    UniqueFd fd; // the directory itself, open for *at() calls and for the directory-wide lock
};

// $PM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/pm, else /tmp/pm-<uid>; created with mode 0700. A
// directory that another user owns, that others may enter, or that is a link is refused: the result
// then has no fd and `error` says why in a sentence.
RuntimeDir OpenRuntimeDir(std::string& error);

// The same, reporting a refusal once per process on standard error; for the C entry points that
// can only return an error code.
RuntimeDir OpenRuntimeDirOrReport();

// Holds the directory-wide lock for the lifetime of the object: creation, lookup and removal of named
// objects happen under it, so a name never appears before its creator holds it.
class RuntimeDirLock {
public:
    explicit RuntimeDirLock(int dir_fd);
    ~RuntimeDirLock();
    RuntimeDirLock(const RuntimeDirLock&) = delete;
    RuntimeDirLock& operator=(const RuntimeDirLock&) = delete;

private:
    int fd_;
};

// Lifetimes by lock: every holder of a named object keeps a shared lock on its file, which the host
// drops however the holder ends, SIGKILL included.
bool HoldShared(int fd);
// True when a holder other than this open file description has the file locked.
bool HasOtherHolders(int fd);
// The last holder takes the name with it: removes `name` from the directory when no other holder has
// it locked and it is still the file that `fd` holds, not a successor of the same name. The caller
// holds the RuntimeDirLock.
void RemoveIfLastHolder(int dir_fd, int fd, const std::string& name);
// Removes every named object of the directory (shared segments, module data instances) that no
// live process holds: what holders killed with SIGKILL left, whose last holder could not take the
// name with it. Takes the RuntimeDirLock.
void RemoveStaleObjects(int dir_fd);

} // namespace pm
