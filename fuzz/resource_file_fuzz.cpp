// libFuzzer target: any byte sequence is either refused or read as a resource file that encodes
// back to the same bytes; it never crashes or reads out of bounds.
#include "resource_file.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<pm::resources::Resource> resources;
    std::string error;
    if (!pm::resources::ParseResourceFile({data, size}, resources, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::vector<std::uint8_t> again;
    if (!pm::resources::EncodeResourceFile(resources, again, error))
        std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        std::abort();
    return 0;
}
