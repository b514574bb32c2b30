/*
 * Turns messages into bytes and back by handing a Writer or a Reader to a message's own Fields, so
 * that one list of fields serves both directions. Integers travel in the host's byte order;
 * strings and lists follow a 32-bit count. AppendFrame puts a header before the payload.
 * DecodePacket walks the frames of a packet and gives each payload to DecodeFrame, which finds the
 * message type by its number and accepts only a payload that is used up to its last byte.
 */
#include "codec.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace pm::protocol {
namespace {

template <std::size_t... I> constexpr bool TypesAreUnique(std::index_sequence<I...>)
{
    constexpr std::uint16_t types[] = {std::variant_alternative_t<I, Message>::kType...};
    for (std::size_t i = 0; i < sizeof...(I); ++i)
        for (std::size_t j = i + 1; j < sizeof...(I); ++j)
            if (types[i] == types[j])
                return false;
    return true;
}
// DecodeAs takes the first alternative whose number matches, so a second one with the same number
// could never be decoded.
static_assert(TypesAreUnique(std::make_index_sequence<std::variant_size_v<Message>>()),
              "two messages share a type number");

// Appends to a vector that it only refers to, so the vector must outlive it. The comma fold writes
// the fields in argument order, and that order is the wire format: the string "ab" becomes a count
// of 2 in four bytes and then two characters, six bytes in all.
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
            // The cast is needed because Fields also serves the Reader, which changes the fields.
            // Put takes them as const and only reads them.
            for (const auto& item : value)
                const_cast<typename T::value_type&>(item).Fields(*this);
        }
    }

    std::vector<std::uint8_t>& out_;
};

// The fewest bytes that an item of type T takes on the wire: its fields with empty strings and lists.
template <class T> std::size_t MinWireSize()
{
    // Measured once for each type by encoding a default item. A record of one 16-bit integer and
    // one string gives 2 + 4 = 6.
    static const std::size_t size = [] {
        std::vector<std::uint8_t> bytes;
        Writer writer(bytes);
        T item{};
        item.Fields(writer);
        return bytes.size();
    }();
    return size;
}

// Reads the fields in the order in which Writer put them. The first failure clears ok_ and every
// later Take then fails too, so Fields needs no checks of its own; the caller asks
// AtEndWithoutError once at the end.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    template <class... T> void operator()(T&... fields) { (Get(fields), ...); }
    bool AtEndWithoutError() const { return ok_ && p_ == end_; }

private:
    bool Take(void* dst, std::size_t n)
    {
        // Compares lengths instead of forming p_ + n, which could point beyond the buffer.
        if (!ok_ || static_cast<std::size_t>(end_ - p_) < n)
            return ok_ = false;
        std::memcpy(dst, p_, n);
        p_ += n;
        return true;
    }

    template <class T> void Get(T& value)
    {
        if constexpr (std::is_integral_v<T>) {
            Take(&value, sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            std::uint32_t n = 0;
            if (!Take(&n, sizeof n) || n > static_cast<std::size_t>(end_ - p_)) {
                ok_ = false;
                return;
            }
            value.assign(reinterpret_cast<const char*>(p_), n);
            p_ += n;
        } else {
            std::uint32_t n = 0;
            // Dividing avoids the overflow that multiplying n could bring. With 20 bytes left and
            // items of at least 6, a count of 3 passes and 4 is refused before resize allocates
            // anything. The item type must take at least one byte, or the divisor would be zero.
            if (!Take(&n, sizeof n) || n > static_cast<std::size_t>(end_ - p_) / MinWireSize<typename T::value_type>()) {
                ok_ = false;
                return;
            }
            value.resize(n);
            for (auto& item : value) {
                item.Fields(*this);
                if (!ok_)
                    return;
            }
        }
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

// Tries the alternatives of Message one after another, starting at I. Running past the last one
// means that the type number is unknown.
template <std::size_t I = 0>
std::optional<Message> DecodeAs(std::uint16_t type, const std::uint8_t* payload, std::size_t size)
{
    if constexpr (I == std::variant_size_v<Message>) {
        return std::nullopt;
    } else {
        using T = std::variant_alternative_t<I, Message>;
        if (T::kType != type)
            return DecodeAs<I + 1>(type, payload, size);
        T message{};
        Reader reader(payload, size);
        message.Fields(reader);
        // Bytes left over are as wrong as bytes missing.
        if (!reader.AtEndWithoutError())
            return std::nullopt;
        return Message{std::move(message)};
    }
}

} // namespace

bool AppendFrame(std::vector<std::uint8_t>& out, const Message& message, std::size_t max_payload)
{
    const std::size_t start = out.size();
    // Leaves room for the header, which is filled in last because the payload's size is known only
    // after encoding.
    out.resize(start + sizeof(FrameHeader));
    std::uint16_t type = 0;
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            type = T::kType;
            Writer writer(out);
            const_cast<T&>(m).Fields(writer);
        },
        message);
    const std::size_t size = out.size() - start - sizeof(FrameHeader);
    if (size > max_payload) {
        // Cuts off only this frame; frames that were already in out stay.
        out.resize(start);
        return false;
    }
    const FrameHeader header{static_cast<std::uint32_t>(size), type, 0};
    std::memcpy(out.data() + start, &header, sizeof header);
    return true;
}

std::optional<Message> DecodeFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t size)
{
    return DecodeAs(type, payload, size);
}

bool DecodePacket(const std::uint8_t* data, std::size_t size, std::vector<Message>& out, std::string& error)
{
    // Gathered here first, so that a bad frame late in the packet leaves out untouched.
    std::vector<Message> messages;
    std::size_t pos = 0;
    if (size == 0) {
        error = "empty packet";
        return false;
    }
    while (pos < size) {
        FrameHeader header;
        if (size - pos < sizeof header) {
            error = "a frame header is cut short";
            return false;
        }
        std::memcpy(&header, data + pos, sizeof header);
        pos += sizeof header;
        // The header has already been passed, so size - pos is what remains for this payload and
        // those that follow.
        if (header.reserved != 0 || header.size > kMaxFrame || header.size > size - pos) {
            error = "a frame header is malformed";
            return false;
        }
        auto message = DecodeFrame(header.type, data + pos, header.size);
        if (!message) {
            error = "frame of type " + std::to_string(header.type) + " is malformed or unknown";
            return false;
        }
        messages.push_back(std::move(*message));
        pos += header.size;
    }
    for (auto& m : messages)
        out.push_back(std::move(m));
    return true;
}

} // namespace pm::protocol
