#include "clients.h"

#include "codec.h"
#include "packet_socket.h"
#include "runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pm::desktop {
namespace {

using namespace protocol;

const char* const kLeftUnread = "left more answers unread than a peer may (64 MiB or 32 descriptors)";
const std::string kTooManyFds =
    "sent a packet with more descriptors than a packet may hold (" + std::to_string(kMaxFdsPerPacket) + ")";
// What the desktop reads of one client in one round: one packet at least.
constexpr std::size_t kReadPerRound = 16 * 1024;
// What all peers together may leave unread.
constexpr std::size_t kMaxTotalBacklogBytes = 512 * 1024 * 1024;

void WatchInput(int epoll_fd, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

// Tells a newcomer why it is not served and closes its connection. What it sent is read first:
// closing with it unread would reset the connection before the newcomer reads the reason.
void Refuse(UniqueFd fd, const std::string& reason)
{
    char discard[256];
    for (int i = 0; i < 16 && ::recv(fd.get(), discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    std::vector<std::uint8_t> bytes;
    AppendFrame(bytes, Refused{reason});
    SendPacket(fd.get(), bytes);
}

} // namespace

Clients::~Clients()
{
    if (listen_fd_)
        ::unlink(socket_path_.c_str());
}

bool Clients::Listen(std::string& error)
{
    const std::string lock_path = socket_path_ + ".lock";
    lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_fd_) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = "a desktop is already running at " + socket_path_;
        return false;
    }
    // The socket is bound and listening under a temporary name before it takes its own: whoever
    // sees the socket file can connect, never refused between bind and listen.
    const std::string temporary = socket_path_ + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (temporary.size() >= sizeof addr.sun_path) {
        error = "the socket path is too long: " + socket_path_;
        return false;
    }
    std::memcpy(addr.sun_path, temporary.c_str(), temporary.size() + 1);
    // Holding the lock, any socket file left here is a dead desktop's.
    ::unlink(temporary.c_str());
    listen_fd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const mode_t old_mask = ::umask(0077);
    const bool bound = listen_fd_ && ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(listen_fd_.get(), 64) != 0 || ::rename(temporary.c_str(), socket_path_.c_str()) != 0) {
        error = "cannot listen at " + socket_path_ + ": " + std::strerror(errno);
        if (bound)
            ::unlink(temporary.c_str());
        listen_fd_.reset();
        return false;
    }
    reserve_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    epoll_fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
    WatchInput(epoll_fd_.get(), listen_fd_.get());
    return true;
}

void Clients::Watch(int fd) { WatchInput(epoll_fd_.get(), fd); }

void Clients::Wait(int timeout_ms)
{
    const int n = ::epoll_wait(epoll_fd_.get(), ready_.data(), static_cast<int>(ready_.size()), timeout_ms);
    ready_count_ = std::max(n, 0);
}

bool Clients::Woke(int fd) const
{
    return std::any_of(ready_.begin(), ready_.begin() + ready_count_, [&](const epoll_event& e) { return e.data.fd == fd; });
}

void Clients::Serve()
{
    for (int i = 0; i < ready_count_; ++i) {
        const int fd = ready_[i].data.fd;
        if (fd == listen_fd_.get()) {
            Accept();
            continue;
        }
        if (auto ended = ending_.find(fd); ended != ending_.end()) {
            ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, fd, nullptr);
            ending_.erase(ended);
            RemoveStaleObjects();
            continue;
        }
        auto it = slot_of_fd_.find(fd);
        if (it == slot_of_fd_.end())
            continue; // a descriptor watched for the server
        const std::uint32_t slot = it->second;
        if (ready_[i].events & EPOLLIN)
            ReadFrom(*clients_.at(slot), ready_[i].events & (EPOLLHUP | EPOLLERR));
        else if (ready_[i].events & (EPOLLHUP | EPOLLERR))
            Drop(slot, nullptr);
    }
    ready_count_ = 0;
    CloseSilentNewcomers();
}

int Clients::MsUntilGreetingDeadline()
{
    ForgetGreetedNewcomers();
    if (newcomers_.empty())
        return -1;
    const auto left = newcomers_.front().accepted + kGreetingTime - std::chrono::steady_clock::now();
    return static_cast<int>(std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0));
}

// Newcomers are kept in the order they came, which is the order their time runs out in; those
// that have greeted or gone leave from the front.
void Clients::ForgetGreetedNewcomers()
{
    while (!newcomers_.empty()) {
        const ConnectionFromClient* client = Find(newcomers_.front().slot);
        if (client && !client->greeted() && client->accepted() == newcomers_.front().accepted)
            return;
        newcomers_.pop_front();
    }
}

// A connection that never says who it is would hold its slot for ever.
void Clients::CloseSilentNewcomers()
{
    const auto now = std::chrono::steady_clock::now();
    for (ForgetGreetedNewcomers(); !newcomers_.empty() && now - newcomers_.front().accepted >= kGreetingTime;
         ForgetGreetedNewcomers()) {
        const std::uint32_t slot = newcomers_.front().slot;
        newcomers_.pop_front();
        Drop(slot, "did not greet the desktop in time");
    }
}

void Clients::Flush()
{
    std::vector<std::uint32_t> failed, over;
    for (auto& [slot, client] : clients_) {
        if (client->over_limit()) {
            over.push_back(slot);
            continue;
        }
        if (!client->Flush()) {
            failed.push_back(slot);
            continue;
        }
        if (client->watching_output != client->HasBacklog()) {
            client->watching_output = client->HasBacklog();
            epoll_event ev{};
            ev.events = EPOLLIN | (client->HasBacklog() ? EPOLLOUT : 0u);
            ev.data.fd = client->fd();
            ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, client->fd(), &ev);
        }
    }
    for (auto slot : failed)
        Drop(slot, "stopped reading");
    for (auto slot : over)
        Drop(slot, kLeftUnread);
    LimitTotalBacklog();
}

void Clients::Accept()
{
    for (;;) {
        UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd && (errno == EMFILE || errno == ENFILE)) {
            // At the descriptor limit the listener stays readable: the newcomer is taken with the
            // reserve descriptor and refused, so that it learns why and the loop does not spin.
            // (accept fails so before it looks for a newcomer: there may be none.)
            reserve_fd_.reset();
            fd.reset(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            const bool took = static_cast<bool>(fd);
            if (took)
                Refuse(std::move(fd), "the desktop has no file descriptor left for another connection");
            reserve_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!reserve_fd_) {
                // Not even that: the listener is left alone until a client leaves.
                ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, listen_fd_.get(), nullptr);
                listener_paused_ = true;
                return;
            }
            if (!took)
                return;
            continue;
        }
        if (!fd)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
            continue; // another user's process: closed unanswered
        if (connections_of_pid_[cred.pid] >= kMaxConnectionsPerProcess) {
            Refuse(std::move(fd), "the desktop serves " + std::to_string(kMaxConnectionsPerProcess) +
                                      " connections of process " + std::to_string(cred.pid) + " already");
            continue;
        }
        std::uint32_t slot = 0;
        for (std::uint32_t tries = 0; tries < kMaxSlot; ++tries) {
            const std::uint32_t candidate = next_slot_;
            next_slot_ = next_slot_ % kMaxSlot + 1;
            if (!clients_.count(candidate)) {
                slot = candidate;
                break;
            }
        }
        if (slot == 0) {
            Refuse(std::move(fd), "the desktop serves " + std::to_string(kMaxSlot) + " connections already");
            continue;
        }
        WatchInput(epoll_fd_.get(), fd.get());
        slot_of_fd_[fd.get()] = slot;
        ++connections_of_pid_[cred.pid];
        clients_[slot] = std::make_unique<ConnectionFromClient>(std::move(fd), cred.pid, slot);
        newcomers_.push_back({clients_[slot]->accepted(), slot});
    }
}

void Clients::ReadFrom(ConnectionFromClient& client, bool hung_up)
{
    const std::uint32_t slot = client.slot();
    // A bounded number of packets and bytes per round keeps one busy client from starving the
    // others: a client that floods is read again in the next round, after everyone else. The bytes
    // of a large message's memory file count as read, as the server reads them all.
    std::size_t bytes = 0;
    for (int round = 0; round < 64 && bytes < kReadPerRound; ++round) {
        std::vector<UniqueFd> fds;
        std::size_t size = 0;
        const IoResult io = ReceivePacket(client.fd(), receive_buffer_, size, fds);
        if (io == IoResult::kWouldBlock)
            return;
        if (io == IoResult::kClosed) {
            Drop(slot, nullptr);
            return;
        }
        if (io == IoResult::kTooManyFds) {
            Drop(slot, kTooManyFds.c_str());
            return;
        }
        if (io == IoResult::kFailed) {
            Drop(slot, "sent an oversized packet");
            return;
        }
        bytes += size;
        std::vector<ToDesktop> messages;
        std::string error;
        if (!DecodePacket(receive_buffer_.data(), size, messages, error)) {
            Drop(slot, ("sent a packet that cannot be read: " + error).c_str());
            return;
        }
        for (const auto& m : messages)
            if (const auto* bulk = std::get_if<Bulk>(&m)) {
                // One large message a packet, so that one round reads at most one of them.
                if (messages.size() != 1) {
                    Drop(slot, "sent a large message with others in its packet");
                    return;
                }
                bytes += bulk->size;
            }
        std::size_t next_fd = 0;
        for (auto& m : messages) {
            if (!events_.OnMessage(client, m, fds, next_fd)) {
                Drop(slot, "sent a message that breaks the protocol");
                return;
            }
            if (client.over_limit()) {
                Drop(slot, kLeftUnread);
                return;
            }
        }
        if (next_fd != fds.size()) {
            Drop(slot, "sent descriptors that no message uses");
            return;
        }
    }
    // A peer that has gone is served one round of what it left, so that its last posts still
    // arrive; a flood it left behind is not read for no one.
    if (hung_up)
        Drop(slot, nullptr);
}

std::size_t Clients::ProgramCount() const
{
    return std::count_if(clients_.begin(), clients_.end(),
                         [](const auto& c) { return c.second->greeted() && c.second->kind() == PeerKind::App; });
}

std::vector<pid_t> Clients::ProgramPids() const
{
    std::vector<pid_t> pids;
    for (const auto& [slot, client] : clients_)
        if (client->greeted() && client->kind() == PeerKind::App)
            pids.push_back(client->pid());
    return pids;
}

ConnectionFromClient* Clients::Find(std::uint32_t slot)
{
    auto it = clients_.find(slot);
    return it != clients_.end() ? it->second.get() : nullptr;
}

bool Clients::IsProgram(std::uint32_t slot) const
{
    auto it = clients_.find(slot);
    return it != clients_.end() && it->second->kind() == PeerKind::App;
}

// Every message to a peer goes out through here, counted against the peer's backlog as it is
// queued; a peer that passes its limit is marked and dropped before it is read again. An answer
// larger than the largest message goes as its status alone, kTooLarge.
template <class Direction> void Clients::Queue(ConnectionFromClient& client, const Direction& message, UniqueFd fd)
{
    if (client.Queue(message, std::move(fd)) != ConnectionFromClient::Queued::kTooLarge)
        return;
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (requires { m.req, m.status; }) {
                T refusal{};
                refusal.req = m.req;
                refusal.status = kTooLarge;
                client.Queue(Direction{refusal});
            }
        },
        message);
}

void Clients::Answer(ConnectionFromClient& client, const ToTool& answer, UniqueFd fd)
{
    Queue(client, answer, std::move(fd));
}

bool Clients::SendWithin(std::uint32_t slot, const ToProgram& message, std::size_t room)
{
    ConnectionFromClient* client = Find(slot);
    return client && client->QueueWithin(message, room) == ConnectionFromClient::Queued::kYes;
}

void Clients::Answer(std::uint32_t slot, const ToTool& answer)
{
    if (ConnectionFromClient* client = Find(slot))
        Queue(*client, answer, {});
}

void Clients::Send(ConnectionFromClient& program, const ToProgram& message) { Queue(program, message, {}); }

// A program may name any slot in a handle it posts to: a tool there hears nothing of it.
void Clients::Send(std::uint32_t slot, const ToProgram& message)
{
    if (IsProgram(slot))
        Queue(*Find(slot), message, {});
}

void Clients::SendToEveryProgram(const ToProgram& message)
{
    for (auto& [slot, client] : clients_)
        if (client->greeted() && client->kind() == PeerKind::App)
            Send(*client, message);
}

// Past the total of every backlog, the peer that left the most unread goes, until the rest fits.
void Clients::LimitTotalBacklog()
{
    for (;;) {
        std::size_t total = 0;
        ConnectionFromClient* largest = nullptr;
        for (auto& [slot, client] : clients_) {
            total += client->backlog_bytes();
            if (!largest || client->backlog_bytes() > largest->backlog_bytes())
                largest = client.get();
        }
        if (total <= kMaxTotalBacklogBytes || !largest)
            return;
        Drop(largest->slot(), "left the most unread when the desktop's backlog was full");
    }
}

void Clients::Drop(std::uint32_t slot, const char* why)
{
    auto it = clients_.find(slot);
    if (it == clients_.end())
        return;
    if (why) {
        std::fprintf(stderr, "pmdesk: disconnected process %d: it %s\n", static_cast<int>(it->second->pid()), why);
        // The peer is told why, when its socket has room: a program then ends with the reason
        // instead of taking the close for the end of the desktop.
        std::vector<std::uint8_t> bytes;
        AppendFrame(bytes, Refused{std::string("it ") + why});
        SendPacket(it->second->fd(), bytes);
    }
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, it->second->fd(), nullptr);
    slot_of_fd_.erase(it->second->fd());
    if (auto held = connections_of_pid_.find(it->second->pid()); held != connections_of_pid_.end() && --held->second == 0)
        connections_of_pid_.erase(held);
    if (it->second->greeted() && it->second->kind() == PeerKind::App)
        RemoveWhatItLeft(it->second->pid());
    clients_.erase(it);
    if (listener_paused_) {
        // A descriptor is free again: the reserve comes first, then newcomers are heard again.
        reserve_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        WatchInput(epoll_fd_.get(), listen_fd_.get());
        listener_paused_ = false;
    }
    events_.OnDropped(slot);
}

void Clients::RemoveWhatItLeft(pid_t pid)
{
    // A killed process closes its socket and releases its locks in no set order: what it held is
    // looked at once the process has ended, which its process descriptor tells. One descriptor per
    // process, however many connections it had.
    if (std::any_of(ending_.begin(), ending_.end(), [&](const auto& e) { return e.second.pid == pid; }))
        return;
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) {
        RemoveStaleObjects(); // it has ended already
        return;
    }
    const int fd = process.get();
    WatchInput(epoll_fd_.get(), fd);
    ending_[fd] = Ending{std::move(process), pid};
}

void Clients::RemoveStaleObjects()
{
    std::string error;
    if (RuntimeDir dir = OpenRuntimeDir(error); dir.fd)
        pm::RemoveStaleObjects(dir.fd.get());
}

} // namespace pm::desktop
