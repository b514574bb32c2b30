#include "connection_to_desktop.h"

#include "bulk.h"
#include "codec.h"
#include "packet_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pm::protocol {

template <PeerKind kKind> ConnectionToDesktop<kKind>::ConnectionToDesktop(const std::string& path, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "the desktop's socket path is too long: " + path;
        return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return;
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        absent_ = errno == ENOENT || errno == ECONNREFUSED;
        error = "no desktop is running at " + path + " (" + std::strerror(errno) + ")";
        return;
    }
    // The desktop names the modules a program loads and gives it its input: one run by another
    // user is none of ours.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        error = "cannot tell who serves the desktop at " + path + ": " + std::strerror(errno);
        foreign_ = true;
        return;
    }
    if (cred.uid != ::geteuid()) {
        error = "the desktop at " + path + " belongs to another user (uid " + std::to_string(cred.uid) +
                "); refusing to use it";
        foreign_ = true;
        return;
    }
    fd_ = std::move(fd);
    if (!Send(Hello{kVersion, static_cast<std::uint16_t>(kKind)})) {
        // A desktop that cannot serve a newcomer says why before it closes: the reason stays the
        // first message to receive.
        if (auto refused = Receive(1000); refused && std::holds_alternative<Refused>(refused->message)) {
            error = "the desktop at " + path + " refused the connection: " + std::get<Refused>(refused->message).reason;
            inbox_.push_front(std::move(*refused));
            return;
        }
        error = "the desktop at " + path + " closed the connection";
        fd_.reset();
    }
}

template <PeerKind kKind> bool ConnectionToDesktop<kKind>::Send(const ToDesktop& message, int fd)
{
    if (!Flush())
        return false;
    std::vector<std::uint8_t> bytes;
    if (!AppendFrame(bytes, message)) {
        if (fd >= 0 || !AppendFrame(bytes, message, kMaxBulk))
            return false;
        const UniqueFd file = WrapBulk(bytes);
        if (!file)
            return false;
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        bytes.clear();
        AppendFrame(bytes, Bulk{size});
        return SendPacket(fd_.get(), bytes, {file.get()}) == IoResult::kDone;
    }
    std::vector<int> fds;
    if (fd >= 0)
        fds.push_back(fd);
    return SendPacket(fd_.get(), bytes, fds) == IoResult::kDone;
}

template <PeerKind kKind> bool ConnectionToDesktop<kKind>::Queue(const ToDesktop& message)
{
    std::vector<std::uint8_t> frame;
    if (!AppendFrame(frame, message))
        return Send(message);
    if (pending_.size() + frame.size() > kMaxPacket && !Flush())
        return false;
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    return true;
}

template <PeerKind kKind> bool ConnectionToDesktop<kKind>::Flush()
{
    if (pending_.empty())
        return true;
    const bool ok = SendPacket(fd_.get(), pending_) == IoResult::kDone;
    pending_.clear();
    return ok;
}

template <PeerKind kKind> auto ConnectionToDesktop<kKind>::Receive(int timeout_ms) -> std::optional<Received>
{
    while (inbox_.empty()) {
        if (closed_ || !fd_)
            return std::nullopt;
        // Asked for what has arrived, the read itself tells: one system call fewer than a poll.
        if (timeout_ms != 0) {
            pollfd p{fd_.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return std::nullopt;
        }
        std::vector<UniqueFd> fds;
        std::size_t size = 0;
        const IoResult io = ReceivePacket(fd_.get(), buffer_, size, fds, false);
        if (io == IoResult::kWouldBlock) {
            if (timeout_ms == 0)
                return std::nullopt;
            continue;
        }
        if (io != IoResult::kDone) {
            if (io == IoResult::kFailed || io == IoResult::kTooManyFds)
                error_ = "the desktop sent a packet too large or with too many descriptors";
            closed_ = true;
            return std::nullopt;
        }
        std::vector<Inbound> messages;
        if (!DecodePacket(buffer_.data(), size, messages, error_)) {
            closed_ = true;
            return std::nullopt;
        }
        std::size_t next_fd = 0;
        for (auto& m : messages) {
            Received r{std::move(m), {}};
            if (CarriesFd(r.message) && next_fd < fds.size())
                r.fd = std::move(fds[next_fd++]);
            if (auto* bulk = std::get_if<Bulk>(&r.message)) {
                auto inner = OpenBulk<Inbound>(*bulk, r.fd.get(), error_);
                if (!inner) {
                    closed_ = true;
                    return std::nullopt;
                }
                r = Received{std::move(*inner), {}};
            }
            inbox_.push_back(std::move(r));
        }
    }
    Received r = std::move(inbox_.front());
    inbox_.pop_front();
    return r;
}

template <PeerKind kKind> bool ConnectionToDesktop<kKind>::PeerGone() const
{
    pollfd p{fd_.get(), POLLRDHUP, 0};
    return !fd_ || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)));
}

template <PeerKind kKind> void ConnectionToDesktop<kKind>::Shutdown()
{
    if (fd_)
        ::shutdown(fd_.get(), SHUT_RDWR);
}

template class ConnectionToDesktop<PeerKind::App>;
template class ConnectionToDesktop<PeerKind::Tool>;

} // namespace pm::protocol
