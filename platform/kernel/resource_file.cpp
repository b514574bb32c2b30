/*
 * Converts between the byte layout of a resource file and a list of Resource records. Parsing
 * walks the records in order and copies none of their data: each `bytes` is a view into the
 * caller's buffer, which must outlive the records. Encoding writes through Put16 and Put32 the
 * same layout that parsing reads through Read16 and Read32, so a change to one side needs the same
 * change on the other.
 */
#include "resource_file.h"

#include <cstring>
#include <set>

namespace pm::resources {
namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of `p` matters: 0x34
// 0x12 gives 0x1234.
std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Each byte is widened before its shift; a promoted int shifted by 24 could run into the sign bit.
std::uint32_t Read32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::string Name(const Resource& r)
{
    return "type " + std::to_string(r.type) + ", id " + std::to_string(r.id);
}

} // namespace

bool ParseResourceFile(std::span<const std::uint8_t> file, std::vector<Resource>& out, std::string& error)
{
    out.clear();
    if (file.size() < kHeaderSize || std::memcmp(file.data(), "PMRS", 4) != 0) {
        error = "not a resource file: it does not start with \"PMRS\" and a version";
        return false;
    }
    const std::uint16_t version = Read16(file.data() + 4);
    if (version != kFileVersion) {
        error = "resource file version " + std::to_string(version) + ", but only version " +
                std::to_string(kFileVersion) + " is known";
        return false;
    }
    const std::uint16_t count = Read16(file.data() + 6);
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    std::size_t pos = kHeaderSize;
    for (unsigned i = 1; i <= count; ++i) {
        // Cannot wrap: `pos` starts at a header size already checked and moves on only by amounts
        // checked against `left`.
        const std::size_t left = file.size() - pos;
        if (left < kRecordHeaderSize) {
            error = "the file ends inside the header of record " + std::to_string(i) + " of " + std::to_string(count);
            return false;
        }
        Resource r;
        r.type = Read16(file.data() + pos);
        r.id = Read16(file.data() + pos + 2);
        const std::uint32_t size = Read32(file.data() + pos + 4);
        pos += kRecordHeaderSize;
        // Compares with what is left instead of adding to `pos`, so a huge size cannot overflow a
        // sum. With 20 bytes left, 8 are header and a size of 13 is refused.
        if (size > left - kRecordHeaderSize) {
            error = "record " + std::to_string(i) + " (" + Name(r) + ") has " + std::to_string(size) +
                    " bytes, but only " + std::to_string(left - kRecordHeaderSize) + " follow";
            return false;
        }
        // On this and later failures `out` keeps the records read so far, so it is complete only
        // when the result is true.
        if (!seen.emplace(r.type, r.id).second) {
            error = "record " + std::to_string(i) + ": " + Name(r) + " is given twice";
            return false;
        }
        r.bytes = file.subspan(pos, size);
        pos += size;
        out.push_back(r);
    }
    if (pos != file.size()) {
        error = std::to_string(file.size() - pos) + " bytes follow the last of " + std::to_string(count) + " records";
        return false;
    }
    return true;
}

bool EncodeResourceFile(std::span<const Resource> resources, std::vector<std::uint8_t>& out, std::string& error)
{
    out.clear();
    // The header's count has 16 bits, so the cast below would drop the rest of a larger number.
    if (resources.size() > 0xFFFF) {
        error = std::to_string(resources.size()) + " resources, but a resource file holds at most 65535";
        return false;
    }
    out.insert(out.end(), {'P', 'M', 'R', 'S'});
    Put16(out, kFileVersion);
    Put16(out, static_cast<std::uint16_t>(resources.size()));
    for (const Resource& r : resources) {
        if (r.bytes.size() > 0xFFFFFFFFu) {
            error = Name(r) + " is 4 GiB or larger";
            return false;
        }
        Put16(out, r.type);
        Put16(out, r.id);
        Put32(out, static_cast<std::uint32_t>(r.bytes.size()));
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return true;
}

} // namespace pm::resources
