// libFuzzer target: any byte sequence either decodes into messages that encode back to the same
// bytes, or is refused; it never crashes or reads out of bounds.
#include "codec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<pm::protocol::Message> messages;
    std::string error;
    if (!pm::protocol::DecodePacket(data, size, messages, error))
        return 0;
    std::vector<std::uint8_t> again;
    for (const auto& m : messages)
        if (!pm::protocol::AppendFrame(again, m))
            std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        std::abort();
    return 0;
}
