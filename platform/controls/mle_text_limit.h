// The edit field's default text limit, which follows the memory the program may use: an eighth of
// it, so that a full text, its buffer's growth (the old and the new buffer side by side) and a copy
// of it for a tool stay within half. Never below 16 MiB, the limit the control had before it
// followed memory, nor above the largest count that 32-bit signed message parameters carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pm::controls {

inline constexpr std::size_t kLeastDefaultTextLimit = std::size_t{16} << 20;
inline constexpr std::size_t kMaxTextLimit = 0x7FFFFFFF;

// The limit of a new text in this process: TextLimitFor(UsableMemory()), found once.
std::size_t DefaultTextLimit();

// The limit for a program that may use this many bytes.
std::size_t TextLimitFor(std::uint64_t memory);

// The bytes this process may use: the least of the machine's physical memory, the soft limits of
// its address space and its data, and the memory.max of its control group and of every group above
// it (the unified hierarchy, cgroup v2).
std::uint64_t UsableMemory();

// The pieces of UsableMemory that read the control groups, apart for their tests: the mount point
// of the unified hierarchy in a /proc/self/mountinfo text (empty when it is not mounted), and the
// least memory.max along the group that a /proc/self/cgroup text names, under that mount point
// (UINT64_MAX when no group sets one).
std::string UnifiedCgroupMount(std::string_view mountinfo);
std::uint64_t CgroupMemoryMax(std::string_view self_cgroup, const std::string& mount);

} // namespace pm::controls
