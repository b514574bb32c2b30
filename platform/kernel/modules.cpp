// Dynamic modules: found by name in the folders of $PM_LIBPATH and then in the installed modules'
// folder beside this library, taken only where no other user could have put them, counted per
// process, and, when their definition says DATA SINGLE SHARED, given one data instance for every
// process: a file of the runtime directory mapped over the module's shared pages.
// A program (module handle 0) and each module may carry a resource table, read when it is loaded.
#include "modules.h"

#include "immortal.h"
#include "module_info.h"
#include "module_path.h"
#include "resource_file.h"
#include "runtime_dir.h"
#include "segments.h"

#include <pm/kernel.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using pm::Immortal;

struct Module {
    std::string name; // upper case
    std::string path;
    void* dl = nullptr;
    const PmModuleInfo* info = nullptr;
    unsigned refs = 0;
    pm::UniqueFd data_fd; // the shared data instance this process holds
    std::string data_file;
    unsigned char* data = nullptr; // where it is mapped, over the module's shared pages
    size_t data_len = 0;
    pm::resources::ResourceIndex resources;
};

std::mutex g_mutex;
std::map<HMODULE, Module> g_modules;
// The initial bytes of each shared data section, taken at its first load in this process: a module
// that the host keeps mapped after its last free no longer shows them.
std::map<std::string, std::vector<unsigned char>> g_initial_data;

bool ValidModuleName(const char* name)
{
    const size_t len = std::strlen(name);
    if (len == 0 || len > 64)
        return false;
    return std::all_of(name, name + len, [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '$';
    });
}

void CopyFailName(PSZ buf, USHORT cb, const char* text)
{
    if (!buf || cb == 0)
        return;
    const size_t n = std::min<size_t>(std::strlen(text), cb - 1u);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

// The installed modules' folder is found from where this library is, so that a prefix works
// wherever it was installed or moved to: <prefix>/lib/libpmkernel.so -> <prefix>/lib/pm.
std::string InstalledModuleFolder()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&InstalledModuleFolder), &info) || !info.dli_fname ||
        info.dli_fname[0] != '/')
        return {};
    std::string folder = info.dli_fname;
    folder.erase(folder.rfind('/') + 1);
    return folder + PM_MODULE_DIR_FROM_LIBDIR;
}

// Says a refusal on standard error once per process: a program that retries a load (a hook on
// each input message) repeats none. The caller holds g_mutex.
void ReportOnce(const std::string& text)
{
    static Immortal<std::set<std::string>> reported;
    if (reported.get().insert(text).second)
        std::fprintf(stderr, "pm: %s\n", text.c_str());
}

std::vector<std::string> SearchFolders()
{
    std::vector<std::string> folders;
    if (const char* libpath = std::getenv("PM_LIBPATH")) {
        std::string list = libpath;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string folder = list.substr(start, end - start);
            // A relative entry would depend on the current directory: never searched. An empty one
            // is what joining lists leaves, ignored without a word.
            if (!folder.empty() && folder[0] == '/')
                folders.push_back(folder);
            else if (!folder.empty())
                ReportOnce("the PM_LIBPATH entry \"" + folder + "\" is not an absolute folder; it is ignored");
            start = end + 1;
        }
    }
    static const Immortal<std::string> installed(InstalledModuleFolder());
    if (!installed.get().empty())
        folders.push_back(installed.get());
    return folders;
}

struct ModuleFile {
    std::string path;     // resolved, to load; empty when none may be loaded
    bool refused = false; // a file was found but another user could have put it there
};

ModuleFile FindModuleFile(const std::string& upper, const std::string& lower)
{
    ModuleFile found;
    for (const std::string& folder : SearchFolders()) {
        const std::string path = folder + "/" + lower + ".so";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string real;
        if (const std::string why = pm::WhyNotLoadable(path, real); !why.empty()) {
            ReportOnce("module " + upper + " is not loaded from " + path + ": " + why);
            found.refused = true;
            continue;
        }
        found.path = real;
        break;
    }
    return found;
}

// Maps the one data instance of a shared module over its shared pages; the caller holds g_mutex.
USHORT AttachSharedData(Module& mod)
{
    auto* start = static_cast<unsigned char*>(::dlsym(mod.dl, "PM_SHARED_DATA_START"));
    auto* end = static_cast<unsigned char*>(::dlsym(mod.dl, "PM_SHARED_DATA_END"));
    if (!start || !end || end < start)
        return ERROR_BAD_EXE_FORMAT;
    const size_t len = static_cast<size_t>(end - start);
    if (len == 0)
        return NO_ERROR;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (reinterpret_cast<uintptr_t>(start) % page != 0 || len % page != 0)
        return ERROR_BAD_EXE_FORMAT;
    auto& initial = g_initial_data[mod.path];
    if (initial.empty())
        initial.assign(start, end);

    pm::RuntimeDir dir = pm::OpenRuntimeDirOrReport();
    if (!dir.fd)
        return ERROR_ACCESS_DENIED;
    pm::RuntimeDirLock lock(dir.fd.get());
    std::string file = "mod." + mod.name + ".data";
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
    pm::UniqueFd fd(::openat(dir.fd.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || !pm::HoldShared(fd.get()))
        return ERROR_ACCESS_DENIED;
    if (!pm::HasOtherHolders(fd.get())) {
        // A fresh instance: no live process has the module loaded, whatever the file holds.
        if (::ftruncate(fd.get(), static_cast<off_t>(len)) != 0 ||
            ::pwrite(fd.get(), initial.data(), len, 0) != static_cast<ssize_t>(len))
            return ERROR_NOT_ENOUGH_MEMORY;
    } else {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || static_cast<size_t>(st.st_size) != len)
            return ERROR_BAD_EXE_FORMAT; // another build of the module is loaded elsewhere
    }
    if (::mmap(start, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd.get(), 0) == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    mod.data_fd = std::move(fd);
    mod.data_file = file;
    mod.data = start;
    mod.data_len = len;
    return NO_ERROR;
}

void DetachSharedData(Module& mod)
{
    if (!mod.data_fd)
        return;
    pm::RuntimeDir dir = pm::OpenRuntimeDirOrReport();
    std::optional<pm::RuntimeDirLock> lock;
    if (dir.fd) {
        lock.emplace(dir.fd.get());
        pm::RemoveIfLastHolder(dir.fd.get(), mod.data_fd.get(), mod.data_file);
    }
    // The mapping holds the file, and with it this process's hold, until the module's pages go,
    // which dlclose may do later or never. The hold ends here instead, under the directory's lock,
    // so that of two processes that let go at once the second sees itself the last: the pages
    // become a private copy of what they hold.
    if (mod.data && mod.data_len) {
        std::vector<unsigned char> bytes(mod.data, mod.data + mod.data_len);
        if (::mmap(mod.data, mod.data_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED)
            std::memcpy(mod.data, bytes.data(), bytes.size());
        mod.data = nullptr;
    }
    mod.data_fd.reset();
}

// Reads the resource table that the build linked into the object of `dl` (none: an empty index).
// The symbols are looked up from the object's handle, which also sees its dependencies, so only a
// table that lies in the object itself counts.
bool ReadResourceTable(void* dl, pm::resources::ResourceIndex& index, std::string& error)
{
    index.clear();
    auto* start = static_cast<const std::uint8_t*>(::dlsym(dl, "PM_RESOURCE_TABLE"));
    auto* end = static_cast<const std::uint8_t*>(::dlsym(dl, "PM_RESOURCE_TABLE_END"));
    if (!start && !end)
        return true;
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info{};
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 || !start ||
        !::dladdr1(start, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
        return true;
    if (!end || end < start) {
        error = "its resource table has no end";
        return false;
    }
    std::vector<pm::resources::Resource> resources;
    if (!pm::resources::ParseResourceFile({start, static_cast<size_t>(end - start)}, resources, error))
        return false;
    for (const auto& r : resources)
        index.emplace(std::pair{r.type, r.id}, r.bytes);
    return true;
}

// The program's own resources, read at their first use.
const pm::resources::ResourceIndex& ProgramResources()
{
    static const Immortal<pm::resources::ResourceIndex> index([] {
        pm::resources::ResourceIndex result;
        std::string error;
        void* self = ::dlopen(nullptr, RTLD_NOW);
        if (self && !ReadResourceTable(self, result, error))
            std::fprintf(stderr, "pm: the program's resources are unusable: %s\n", error.c_str());
        return result;
    }());
    return index.get();
}

const char* OrdinalName(const PmModuleInfo* info, unsigned ordinal)
{
    for (std::uint32_t i = 0; i < info->export_count; ++i)
        if (info->exports[i].ordinal == ordinal)
            return info->exports[i].name;
    return nullptr;
}

bool IsExported(const PmModuleInfo* info, const char* name)
{
    for (std::uint32_t i = 0; i < info->export_count; ++i)
        if (info->exports[i].name && std::strcmp(info->exports[i].name, name) == 0)
            return true;
    return false;
}

} // namespace

namespace pm {

std::optional<std::span<const std::uint8_t>> FindResource(HMODULE hmod, USHORT type, USHORT id)
{
    const std::pair key{type, id};
    if (hmod == 0) {
        const auto& index = ProgramResources();
        auto it = index.find(key);
        return it == index.end() ? std::nullopt : std::optional(it->second);
    }
    std::lock_guard guard(g_mutex);
    auto mod = g_modules.find(hmod);
    if (mod == g_modules.end())
        return std::nullopt;
    auto it = mod->second.resources.find(key);
    return it == mod->second.resources.end() ? std::nullopt : std::optional(it->second);
}

std::string ExportNameOf(HMODULE hmod, PFN entry)
{
    std::lock_guard guard(g_mutex);
    auto it = g_modules.find(hmod);
    if (it == g_modules.end() || !entry)
        return {};
    const PmModuleInfo* info = it->second.info;
    for (std::uint32_t i = 0; i < info->export_count; ++i) {
        const char* name = info->exports[i].name;
        if (name && ::dlsym(it->second.dl, name) == reinterpret_cast<void*>(entry))
            return name;
    }
    return {};
}

} // namespace pm

extern "C" {

USHORT APIENTRY DosLoadModule(PSZ pszFailName, USHORT cbFailName, PSZ pszModName, PHMODULE phmod)
{
    if (!pszModName || !phmod)
        return ERROR_INVALID_PARAMETER;
    if (!ValidModuleName(pszModName)) {
        CopyFailName(pszFailName, cbFailName, pszModName);
        return ERROR_INVALID_NAME;
    }
    std::string upper = pszModName, lower = pszModName;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

    std::lock_guard guard(g_mutex);
    for (auto& [handle, mod] : g_modules) {
        if (mod.name == upper) {
            ++mod.refs;
            *phmod = handle;
            return NO_ERROR;
        }
    }
    HMODULE handle = 1;
    while (g_modules.count(handle))
        ++handle;
    if (handle == 0)
        return ERROR_NOT_ENOUGH_MEMORY;

    Module mod;
    mod.name = upper;
    const ModuleFile file = FindModuleFile(upper, lower);
    mod.path = file.path;
    if (mod.path.empty()) {
        CopyFailName(pszFailName, cbFailName, upper.c_str());
        return file.refused ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    mod.dl = ::dlopen(mod.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mod.dl) {
        CopyFailName(pszFailName, cbFailName, upper.c_str());
        return ERROR_BAD_EXE_FORMAT;
    }
    mod.info = static_cast<const PmModuleInfo*>(::dlsym(mod.dl, "PM_MODULE_INFO"));
    USHORT rc = NO_ERROR;
    std::string resource_error;
    if (!mod.info || mod.info->version != PM_MODULE_INFO_VERSION || !mod.info->name ||
        upper != mod.info->name)
        rc = ERROR_BAD_EXE_FORMAT; // not a module of this platform, or not the one of that name
    else if (!ReadResourceTable(mod.dl, mod.resources, resource_error)) {
        std::fprintf(stderr, "pm: module %s is refused: %s\n", upper.c_str(), resource_error.c_str());
        rc = ERROR_BAD_EXE_FORMAT;
    }
    else if (mod.info->shared)
        rc = AttachSharedData(mod);
    if (rc != NO_ERROR) {
        DetachSharedData(mod);
        ::dlclose(mod.dl);
        CopyFailName(pszFailName, cbFailName, upper.c_str());
        return rc;
    }
    mod.refs = 1;
    g_modules.emplace(handle, std::move(mod));
    *phmod = handle;
    return NO_ERROR;
}

USHORT APIENTRY DosGetProcAddr(HMODULE hmod, PSZ pszProcName, PPFN ppfn)
{
    if (!ppfn)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(g_mutex);
    auto it = g_modules.find(hmod);
    if (it == g_modules.end())
        return ERROR_INVALID_HANDLE;
    const Module& mod = it->second;
    const char* name = nullptr;
    // An ordinal comes as a pseudo-address below 64 KiB, as selector 0 did, or as the string "#n".
    const auto bits = reinterpret_cast<uintptr_t>(pszProcName);
    if (bits < 0x10000 || pszProcName[0] == '#') {
        const unsigned long ordinal = bits < 0x10000 ? bits : std::strtoul(pszProcName + 1, nullptr, 10);
        name = ordinal ? OrdinalName(mod.info, static_cast<unsigned>(ordinal)) : nullptr;
        if (!name)
            return ERROR_INVALID_ORDINAL;
    } else {
        if (!IsExported(mod.info, pszProcName))
            return ERROR_PROC_NOT_FOUND;
        name = pszProcName;
    }
    void* address = ::dlsym(mod.dl, name);
    if (!address)
        return ERROR_PROC_NOT_FOUND;
    *ppfn = reinterpret_cast<PFN>(address);
    return NO_ERROR;
}

USHORT APIENTRY DosFreeModule(HMODULE hmod)
{
    std::lock_guard guard(g_mutex);
    auto it = g_modules.find(hmod);
    if (it == g_modules.end())
        return ERROR_INVALID_HANDLE;
    if (--it->second.refs > 0)
        return NO_ERROR;
    DetachSharedData(it->second);
    ::dlclose(it->second.dl);
    g_modules.erase(it);
    return NO_ERROR;
}

USHORT APIENTRY DosGetResource(HMODULE hmod, USHORT idType, USHORT idName, PSEL psel)
{
    if (!psel)
        return ERROR_INVALID_PARAMETER;
    const std::pair key{idType, idName};
    if (hmod == 0) {
        const auto& index = ProgramResources();
        auto it = index.find(key);
        return it == index.end() ? ERROR_RESOURCE_NOT_FOUND : pm::AllocPrivateSegment(it->second, psel);
    }
    // Copied under the lock, so that a DosFreeModule on another thread cannot unmap the bytes midway.
    std::lock_guard guard(g_mutex);
    auto mod = g_modules.find(hmod);
    if (mod == g_modules.end())
        return ERROR_INVALID_HANDLE;
    auto it = mod->second.resources.find(key);
    return it == mod->second.resources.end() ? ERROR_RESOURCE_NOT_FOUND : pm::AllocPrivateSegment(it->second, psel);
}

USHORT APIENTRY DosGetModName(HMODULE hmod, USHORT cbBuf, PCHAR pchBuf)
{
    if (!pchBuf || cbBuf == 0)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(g_mutex);
    auto it = g_modules.find(hmod);
    if (it == g_modules.end())
        return ERROR_INVALID_HANDLE;
    if (it->second.name.size() + 1 > cbBuf)
        return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(pchBuf, it->second.name.c_str(), it->second.name.size() + 1);
    return NO_ERROR;
}

} // extern "C"
