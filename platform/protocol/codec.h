// Encoding of messages into frames, and checked decoding of packets back into messages.
#pragma once

#include "messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pm::protocol {

// Appends one frame; false (and nothing appended) when its payload would exceed max_payload bytes.
bool AppendFrame(std::vector<std::uint8_t>& out, const Message& message, std::size_t max_payload = kMaxFrame);

// The message of one frame's payload, or nothing when the payload is not exactly a valid message of
// that type. Lengths and counts are checked against the bytes that are left, so that no payload
// makes the decoder allocate more than a small multiple of its own size.
std::optional<Message> DecodeFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t size);

// All messages of one packet. A packet with any malformed frame is refused as a whole: error then
// says what was wrong and out holds nothing of it.
bool DecodePacket(const std::uint8_t* data, std::size_t size, std::vector<Message>& out, std::string& error);

} // namespace pm::protocol
