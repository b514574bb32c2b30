// The resource file: what pmrc writes, what the build embeds in a program or a module, and what the
// loader reads back. Little-endian: "PMRS", uint16 version (1), uint16 record count; then the records
// back to back, each a uint16 type, a uint16 id, a uint32 size and that many bytes.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pm::resources {

inline constexpr std::uint16_t kFileVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kRecordHeaderSize = 8;

struct Resource {
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::span<const std::uint8_t> bytes; // points into the file it was read from
};

// Reads a whole resource file. A file is refused (false, with a sentence in `error`) when it is not
// one, is of another version, is cut short, has bytes after its last record, or holds a type and
// id twice: a resource must be found by its type and id alone.
bool ParseResourceFile(std::span<const std::uint8_t> file, std::vector<Resource>& out, std::string& error);

// The file holding `resources` in their order; false when they do not fit the format (more than
// 65535 records, or one of 4 GiB or more).
bool EncodeResourceFile(std::span<const Resource> resources, std::vector<std::uint8_t>& out, std::string& error);

// The resources of one program or module, found by type and id.
using ResourceIndex = std::map<std::pair<std::uint16_t, std::uint16_t>, std::span<const std::uint8_t>>;

} // namespace pm::resources
