// Encoding of messages into frames, and checked decoding of packets back into messages of one
// direction (ToDesktop, ToProgram, ToTool): a frame of a type that does not travel that way is
// refused as unknown.
#pragma once

#include "messages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace pm::protocol {

// Appends a message's fields to a payload, in the order its Fields() lists them.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    template <class... T> void operator()(const T&... fields) { (Put(fields), ...); }

private:
    template <class T> void Put(const T& value)
    {
        if constexpr (std::is_integral_v<T>) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
            out_.insert(out_.end(), bytes, bytes + sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            Put(static_cast<std::uint32_t>(value.size()));
            // As bytes, so that a long text is one copy rather than a loop over its characters.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
            out_.insert(out_.end(), bytes, bytes + value.size());
        } else { // a vector of records
            Put(static_cast<std::uint32_t>(value.size()));
            for (const auto& item : value)
                const_cast<typename T::value_type&>(item).Fields(*this);
        }
    }

    std::vector<std::uint8_t>& out_;
};

// Appends one frame; false (and nothing appended) when its payload would exceed max_payload bytes.
template <class T>
    requires requires { T::kType; }
bool AppendFrame(std::vector<std::uint8_t>& out, const T& message, std::size_t max_payload = kMaxFrame)
{
    const std::size_t start = out.size();
    out.resize(start + sizeof(FrameHeader));
    Writer writer(out);
    const_cast<T&>(message).Fields(writer);
    const std::size_t size = out.size() - start - sizeof(FrameHeader);
    if (size > max_payload) {
        out.resize(start);
        return false;
    }
    const FrameHeader header{static_cast<std::uint32_t>(size), T::kType, 0};
    std::memcpy(out.data() + start, &header, sizeof header);
    return true;
}

// The same for the message a direction's variant holds.
template <class... T>
bool AppendFrame(std::vector<std::uint8_t>& out, const std::variant<T...>& message, std::size_t max_payload = kMaxFrame)
{
    return std::visit([&](const auto& m) { return AppendFrame(out, m, max_payload); }, message);
}

// The message of one frame's payload, or nothing when the payload is not exactly a valid message of
// that type or the type does not travel in Direction. Lengths and counts are checked against the
// bytes that are left, so that no payload makes the decoder allocate more than a small multiple of
// its own size.
template <class Direction>
std::optional<Direction> DecodeFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t size);

// All messages of one packet. A packet with any malformed frame is refused as a whole: error then
// says what was wrong and out holds nothing of it. Both decoders exist for ToDesktop, ToProgram
// and ToTool.
template <class Direction>
bool DecodePacket(const std::uint8_t* data, std::size_t size, std::vector<Direction>& out, std::string& error);

} // namespace pm::protocol
