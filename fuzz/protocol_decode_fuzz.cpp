// libFuzzer target: any byte sequence, read as a packet of each direction, either decodes into
// messages that encode back to the same bytes, or is refused; it never crashes or reads out of
// bounds.
#include "codec.h"

#include <cstdlib>

namespace {

template <class Direction> void RoundTrip(const std::uint8_t* data, std::size_t size)
{
    std::vector<Direction> messages;
    std::string error;
    if (!pm::protocol::DecodePacket(data, size, messages, error))
        return;
    std::vector<std::uint8_t> again;
    for (const auto& m : messages)
        if (!pm::protocol::AppendFrame(again, m))
            std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RoundTrip<pm::protocol::ToDesktop>(data, size);
    RoundTrip<pm::protocol::ToProgram>(data, size);
    RoundTrip<pm::protocol::ToTool>(data, size);
    return 0;
}
