#include "codec.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace pm::protocol {
namespace {

// A type number names one message, whichever way it travels.
template <class M, class... Others> constexpr bool kOneMessagePerNumber =
    ((M::kType != Others::kType || std::is_same_v<M, Others>) && ...);
template <class... A, class... B> constexpr bool NumbersAgree(std::variant<A...>*, std::variant<B...>*)
{
    return (kOneMessagePerNumber<A, B...> && ...);
}
static_assert(NumbersAgree(static_cast<ToDesktop*>(nullptr), static_cast<ToDesktop*>(nullptr)) &&
                  NumbersAgree(static_cast<ToProgram*>(nullptr), static_cast<ToProgram*>(nullptr)) &&
                  NumbersAgree(static_cast<ToTool*>(nullptr), static_cast<ToTool*>(nullptr)) &&
                  NumbersAgree(static_cast<ToDesktop*>(nullptr), static_cast<ToProgram*>(nullptr)),
              "two messages share a type number");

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
            using Item = typename T::value_type;
            std::uint32_t n = 0;
            if (!Take(&n, sizeof n) || n > static_cast<std::size_t>(end_ - p_) / MinWireSize<Item>()) {
                ok_ = false;
                return;
            }
            // A record that is small on the wire but not in memory says how many a list may hold.
            if constexpr (requires { Item::kMaxCount; })
                if (n > Item::kMaxCount) {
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

template <class Direction, std::size_t I = 0>
std::optional<Direction> DecodeAs(std::uint16_t type, const std::uint8_t* payload, std::size_t size)
{
    if constexpr (I == std::variant_size_v<Direction>) {
        return std::nullopt;
    } else {
        using T = std::variant_alternative_t<I, Direction>;
        if (T::kType != type)
            return DecodeAs<Direction, I + 1>(type, payload, size);
        T message{};
        Reader reader(payload, size);
        message.Fields(reader);
        if (!reader.AtEndWithoutError())
            return std::nullopt;
        return Direction{std::move(message)};
    }
}

} // namespace

template <class Direction>
std::optional<Direction> DecodeFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t size)
{
    return DecodeAs<Direction>(type, payload, size);
}

template <class Direction>
bool DecodePacket(const std::uint8_t* data, std::size_t size, std::vector<Direction>& out, std::string& error)
{
    std::vector<Direction> messages;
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
        if (header.reserved != 0 || header.size > kMaxFrame || header.size > size - pos) {
            error = "a frame header is malformed";
            return false;
        }
        auto message = DecodeFrame<Direction>(header.type, data + pos, header.size);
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

template std::optional<ToDesktop> DecodeFrame(std::uint16_t, const std::uint8_t*, std::size_t);
template std::optional<ToProgram> DecodeFrame(std::uint16_t, const std::uint8_t*, std::size_t);
template std::optional<ToTool> DecodeFrame(std::uint16_t, const std::uint8_t*, std::size_t);
template bool DecodePacket(const std::uint8_t*, std::size_t, std::vector<ToDesktop>&, std::string&);
template bool DecodePacket(const std::uint8_t*, std::size_t, std::vector<ToProgram>&, std::string&);
template bool DecodePacket(const std::uint8_t*, std::size_t, std::vector<ToTool>&, std::string&);

} // namespace pm::protocol
