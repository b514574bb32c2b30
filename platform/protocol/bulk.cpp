#include "bulk.h"

#include "codec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pm::protocol {

namespace {
constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
}

UniqueFd WrapBulk(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() > kMaxBulk)
        return {};
    UniqueFd fd(::memfd_create("pm-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return {};
    // write may take fewer bytes than it was given, so the loop goes on from what is done.
    for (std::size_t done = 0; done < frame.size();) {
        const ssize_t n = ::write(fd.get(), frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        done += static_cast<std::size_t>(n);
    }
    // Sealing comes after the last write, because F_SEAL_WRITE would make any later write fail.
    if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0)
        return {};
    return fd;
}

template <class Direction> std::optional<Direction> OpenBulk(const Bulk& bulk, int fd, std::string& error)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || (::fcntl(fd, F_GET_SEALS) & kSeals) != kSeals) {
        error = "a large message's memory file is not sealed";
        return std::nullopt;
    }
    if (bulk.size > kMaxBulk || static_cast<std::uint64_t>(st.st_size) != bulk.size || bulk.size < sizeof(FrameHeader)) {
        error = "a large message's memory file is not of the size announced";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(bulk.size);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "a large message's memory file cannot be read";
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    FrameHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.reserved != 0 || header.size != bytes.size() - sizeof header) {
        error = "a large message's frame header is malformed";
        return std::nullopt;
    }
    auto message = DecodeFrame<Direction>(header.type, bytes.data() + sizeof header, header.size);
    if (!message || CarriesFd(*message)) {
        error = "a large message of type " + std::to_string(header.type) + " is malformed or may not be large";
        return std::nullopt;
    }
    return message;
}

template std::optional<ToDesktop> OpenBulk(const Bulk&, int, std::string&);
template std::optional<ToProgram> OpenBulk(const Bulk&, int, std::string&);
template std::optional<ToTool> OpenBulk(const Bulk&, int, std::string&);

} // namespace pm::protocol
