/*
 * Lays out the compiled resources as one run of bytes, a header followed by the records in the
 * order given, without padding between them.
 */
#include "resource_file.h"

namespace pm::rc {

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    // Low byte first: the value 0x0102 in 2 bytes is appended as 02, then 01.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

std::optional<std::vector<std::uint8_t>> WriteResourceFile(const std::vector<Resource>& resources)
{
    if (resources.size() > 0xFFFF)
        return std::nullopt;
    std::vector<std::uint8_t> out{'P', 'M', 'R', 'S'};
    Put(out, kResourceFileVersion, 2);
    Put(out, resources.size(), 2);
    for (const Resource& r : resources) {
        Put(out, r.type, 2);
        Put(out, r.id, 2);
        Put(out, r.bytes.size(), 4);  // a template is at most 65535 bytes, a menu far less than 4 GiB
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

} // namespace pm::rc
