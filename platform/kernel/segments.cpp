// Named shared segments. Each name is a file of the runtime directory, mapped shared into every
// process that holds it. A holder keeps a shared lock on the file, so a name whose holders have all
// ended, however they ended, is recognised as stale and replaced.
#include "segments.h"

#include "runtime_dir.h"
#include "segment_names.h"

#include <pm/kernel.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace {

struct Segment {
    std::string key;
    pm::UniqueFd fd;
    void* base = nullptr;
    size_t size = 0;
    unsigned refs = 0;
};

// Selectors look like the 16-bit platform's: an index into the local descriptor table, shifted past
// the table bit and a ring 3 request level (index << 3 | 7).
constexpr unsigned kMaxSegments = 8191;
constexpr SEL SelectorFromIndex(unsigned index) { return static_cast<SEL>(index << 3 | 7); }

std::mutex g_mutex;
std::array<std::atomic<void*>, kMaxSegments + 1> g_bases{}; // read without the lock by MAKEP
std::map<SEL, Segment> g_segments;
std::map<std::string, SEL> g_by_name;

USHORT ErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Maps an open segment file and enters it in this process's table, under its name unless it has
// none; the caller holds g_mutex.
USHORT Register(const std::string& key, pm::UniqueFd fd, size_t size, PSEL psel)
{
    unsigned index = 1;
    while (index <= kMaxSegments && g_segments.count(SelectorFromIndex(index)))
        ++index;
    if (index > kMaxSegments)
        return ERROR_NOT_ENOUGH_MEMORY;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    const SEL sel = SelectorFromIndex(index);
    Segment& seg = g_segments[sel];
    seg.key = key;
    seg.fd = std::move(fd);
    seg.base = base;
    seg.size = size;
    seg.refs = 1;
    if (!key.empty())
        g_by_name[key] = sel;
    g_bases[index].store(base, std::memory_order_release);
    *psel = sel;
    return NO_ERROR;
}

} // namespace

namespace pm {

USHORT AllocPrivateSegment(std::span<const std::uint8_t> bytes, PSEL psel)
{
    const size_t size = bytes.empty() ? 1 : bytes.size(); // a mapping is never empty
    pm::UniqueFd fd(::memfd_create("pm-segment", MFD_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!bytes.empty() && ::pwrite(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return ERROR_NOT_ENOUGH_MEMORY;
    std::lock_guard guard(g_mutex);
    return Register({}, std::move(fd), size, psel);
}

} // namespace pm

extern "C" {

USHORT APIENTRY DosAllocShrSeg(USHORT cbSeg, PSZ pszSegName, PSEL psel)
{
    if (!pszSegName || !psel)
        return ERROR_INVALID_PARAMETER;
    std::string key;
    if (USHORT rc = pm::SegmentFileName(pszSegName, key))
        return rc;
    const size_t size = cbSeg ? cbSeg : 65536; // a size of 0 is a whole 64 KiB segment

    std::lock_guard guard(g_mutex);
    if (g_by_name.count(key))
        return ERROR_ALREADY_EXISTS;
    pm::RuntimeDir dir = pm::OpenRuntimeDirOrReport();
    if (!dir.fd)
        return ERROR_ACCESS_DENIED;
    pm::RuntimeDirLock lock(dir.fd.get());
    for (int attempt = 0; attempt < 2; ++attempt) {
        pm::UniqueFd fd(::openat(dir.fd.get(), key.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (fd) {
            USHORT rc = NO_ERROR;
            if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || !pm::HoldShared(fd.get()))
                rc = ERROR_NOT_ENOUGH_MEMORY;
            if (rc == NO_ERROR)
                rc = Register(key, std::move(fd), size, psel);
            if (rc != NO_ERROR)
                ::unlinkat(dir.fd.get(), key.c_str(), 0);
            return rc;
        }
        if (errno != EEXIST)
            return ErrorFromErrno(errno);
        pm::UniqueFd old(::openat(dir.fd.get(), key.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!old && errno != ENOENT)
            return ErrorFromErrno(errno);
        if (old && pm::HasOtherHolders(old.get()))
            return ERROR_ALREADY_EXISTS;
        // Nobody alive holds it: what is left of a holder that ended without freeing.
        ::unlinkat(dir.fd.get(), key.c_str(), 0);
    }
    return ERROR_ALREADY_EXISTS;
}

USHORT APIENTRY DosGetShrSeg(PSZ pszSegName, PSEL psel)
{
    if (!pszSegName || !psel)
        return ERROR_INVALID_PARAMETER;
    std::string key;
    if (USHORT rc = pm::SegmentFileName(pszSegName, key))
        return rc;

    std::lock_guard guard(g_mutex);
    if (auto it = g_by_name.find(key); it != g_by_name.end()) {
        ++g_segments[it->second].refs;
        *psel = it->second;
        return NO_ERROR;
    }
    pm::RuntimeDir dir = pm::OpenRuntimeDirOrReport();
    if (!dir.fd)
        return ERROR_ACCESS_DENIED;
    pm::RuntimeDirLock lock(dir.fd.get());
    pm::UniqueFd fd(::openat(dir.fd.get(), key.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return ErrorFromErrno(errno);
    if (!pm::HoldShared(fd.get()))
        return ERROR_ACCESS_DENIED;
    if (!pm::HasOtherHolders(fd.get())) {
        ::unlinkat(dir.fd.get(), key.c_str(), 0);
        return ERROR_FILE_NOT_FOUND;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0)
        return ERROR_FILE_NOT_FOUND;
    return Register(key, std::move(fd), static_cast<size_t>(st.st_size), psel);
}

USHORT APIENTRY DosFreeSeg(SEL sel)
{
    std::lock_guard guard(g_mutex);
    auto it = g_segments.find(sel);
    if (it == g_segments.end())
        return ERROR_INVALID_HANDLE;
    Segment& seg = it->second;
    if (--seg.refs > 0)
        return NO_ERROR;
    g_bases[sel >> 3].store(nullptr, std::memory_order_release);
    ::munmap(seg.base, seg.size);
    if (seg.key.empty()) {
        // A segment of this process alone: nothing in the runtime directory.
    } else if (pm::RuntimeDir dir = pm::OpenRuntimeDirOrReport(); dir.fd) {
        pm::RuntimeDirLock lock(dir.fd.get());
        pm::RemoveIfLastHolder(dir.fd.get(), seg.fd.get(), seg.key);
        seg.fd.reset();
    }
    g_by_name.erase(seg.key);
    g_segments.erase(it);
    return NO_ERROR;
}

PVOID APIENTRY PmSelectorBase(SEL sel)
{
    if ((sel & 7) != 7)
        return nullptr;
    return g_bases[sel >> 3].load(std::memory_order_acquire);
}

} // extern "C"
