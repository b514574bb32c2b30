#include "mle_text_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace pm::controls {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel writes blanks, tabs, newlines and backslashes in mountinfo's paths as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::strtol(std::string(digits).c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return fields;
}

// A memory.max: a count of bytes, or "max".
std::uint64_t ParseMax(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != '\0' && *end != '\n')) return kUnlimited;
    return value;
}

} // namespace

std::size_t DefaultTextLimit() {
    static const std::size_t limit = TextLimitFor(UsableMemory());
    return limit;
}

std::size_t TextLimitFor(std::uint64_t memory) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(memory / 8, kLeastDefaultTextLimit, kMaxTextLimit));
}

std::string UnifiedCgroupMount(std::string_view mountinfo) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    while (!mountinfo.empty()) {
        const std::size_t eol = std::min(mountinfo.find('\n'), mountinfo.size());
        const auto fields = Fields(mountinfo.substr(0, eol));
        mountinfo.remove_prefix(std::min(eol + 1, mountinfo.size()));
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // Only the hierarchy's own root: a mount of a group below it names paths relative to that.
        if (fields.size() >= 5 && dash != fields.end() && dash + 1 != fields.end() && dash[1] == "cgroup2" &&
            fields[3] == "/")
            return Unescape(fields[4]);
    }
    return {};
}

std::uint64_t CgroupMemoryMax(std::string_view self_cgroup, const std::string& mount) {
    // The unified hierarchy's line is "0::/path".
    std::string path;
    bool found = false;
    while (!self_cgroup.empty() && !found) {
        const std::size_t eol = std::min(self_cgroup.find('\n'), self_cgroup.size());
        const std::string_view line = self_cgroup.substr(0, eol);
        self_cgroup.remove_prefix(std::min(eol + 1, self_cgroup.size()));
        if (line.starts_with("0::/")) {
            path = std::string(line.substr(3));
            found = true;
        }
    }
    if (!found || mount.empty()) return kUnlimited;
    if (path == "/") path.clear();
    // From the group up to the hierarchy's root, which has no memory.max of its own.
    std::uint64_t least = kUnlimited;
    for (;; path.resize(path.rfind('/'))) {
        least = std::min(least, ParseMax(ReadFile(mount + path + "/memory.max")));
        if (path.empty()) return least;
    }
}

std::uint64_t UsableMemory() {
    std::uint64_t least = kUnlimited;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) least = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            least = std::min<std::uint64_t>(least, limit.rlim_cur);
    }
    return std::min(least, CgroupMemoryMax(ReadFile("/proc/self/cgroup"),
                                           UnifiedCgroupMount(ReadFile("/proc/self/mountinfo"))));
}

} // namespace pm::controls
