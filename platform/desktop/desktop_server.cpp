#include "desktop_server.h"

#include "bulk.h"
#include "codec.h"
#include "compositor.h"
#include "packet_socket.h"
#include "runtime_dir.h"

#include <pm/win.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace pm::desktop {
namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;

constexpr int kFramePeriodMs = 16;
// A tool waits for at most this many answers from programs at a time; more are refused at once.
constexpr std::size_t kMaxPendingPerTool = 64;
const char* const kLeftUnread = "left more answers unread than a peer may (64 MiB or 32 descriptors)";
// What the desktop reads of one client in one round: one packet at least.
constexpr std::size_t kReadPerRound = 16 * 1024;
// What all peers together may leave unread.
constexpr std::size_t kMaxTotalBacklogBytes = 512 * 1024 * 1024;

std::uint32_t NowMs()
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

bool ValidModuleName(const std::string& s)
{
    return !s.empty() && s.size() <= kMaxHookModule && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '$' || c == '-';
    });
}

bool ValidEntryName(const std::string& s)
{
    return !s.empty() && s.size() <= kMaxHookEntry && !std::isdigit(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool ValidSize(std::int32_t v) { return v >= -32768 && v <= 32767; }

std::uint64_t PointerMp1(std::int32_t x, std::int32_t y)
{
    return static_cast<std::uint16_t>(x) | (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16);
}

bool IsButtonDown(std::uint16_t msg)
{
    return msg == WM_BUTTON1DOWN || msg == WM_BUTTON2DOWN || msg == WM_BUTTON3DOWN;
}

bool IsButtonUp(std::uint16_t msg) { return msg == WM_BUTTON1UP || msg == WM_BUTTON2UP || msg == WM_BUTTON3UP; }

} // namespace

DesktopServer::DesktopServer(DesktopOptions options) : options_(std::move(options)), start_time_(Clock::now())
{
    screen_.resize(static_cast<std::size_t>(options_.width) * options_.height * 4);
}

DesktopServer::~DesktopServer()
{
    if (listen_fd_)
        ::unlink(options_.socket_path.c_str());
}

bool DesktopServer::Listen(std::string& error)
{
    const std::string lock_path = options_.socket_path + ".lock";
    lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_fd_) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = "a desktop is already running at " + options_.socket_path;
        return false;
    }
    // The socket is bound and listening under a temporary name before it takes its own: whoever
    // sees the socket file can connect, never refused between bind and listen.
    const std::string temporary = options_.socket_path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (temporary.size() >= sizeof addr.sun_path) {
        error = "the socket path is too long: " + options_.socket_path;
        return false;
    }
    std::memcpy(addr.sun_path, temporary.c_str(), temporary.size() + 1);
    // Holding the lock, any socket file left here is a dead desktop's.
    ::unlink(temporary.c_str());
    listen_fd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const mode_t old_mask = ::umask(0077);
    const bool bound = listen_fd_ && ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(listen_fd_.get(), 64) != 0 || ::rename(temporary.c_str(), options_.socket_path.c_str()) != 0) {
        error = "cannot listen at " + options_.socket_path + ": " + std::strerror(errno);
        if (bound)
            ::unlink(temporary.c_str());
        listen_fd_.reset();
        return false;
    }
    reserve_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    epoll_fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_.get();
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, listen_fd_.get(), &ev);
    return true;
}

void DesktopServer::Run(const volatile int* stop_flag)
{
    // The display's connection is waited on with the sockets, so that a key press wakes the loop
    // at once instead of at the next tick.
    const int display_fd = presenter_ ? presenter_->InputFd() : -1;
    if (display_fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = display_fd;
        ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, display_fd, &ev);
    }
    std::vector<epoll_event> events(64);
    while (!quit_ && !(stop_flag && *stop_flag)) {
        // Presenting may have read input into the display library's own queue, where no wait
        // would see it: it is taken before sleeping.
        PumpDisplay();
        if (quit_)
            break;
        const int n = ::epoll_wait(epoll_fd_.get(), events.data(), static_cast<int>(events.size()), WaitTimeoutMs());
        // A key from the display goes out before any client's packets are read.
        if (display_fd >= 0 && std::any_of(events.begin(), events.begin() + std::max(n, 0),
                                           [&](const epoll_event& e) { return e.data.fd == display_fd; }))
            PumpDisplay();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == display_fd)
                continue;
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
                continue;
            const std::uint32_t slot = it->second;
            if (events[i].events & EPOLLIN)
                ReadFrom(*clients_.at(slot));
            else if (events[i].events & (EPOLLHUP | EPOLLERR))
                Drop(slot, nullptr);
        }
        DrainSystemQueue();
        FlushClients();
        if (presenter_)
            Present();
        if (options_.linger) {
            if (AppCount() > 0)
                idle_since_.reset();
            else if (!idle_since_)
                idle_since_ = Clock::now();
            else if (Clock::now() - *idle_since_ >= *options_.linger)
                break;
        }
    }
}

void DesktopServer::PumpDisplay()
{
    if (!presenter_)
        return;
    presenter_->Pump(*this);
    if (system_queue_.empty())
        return;
    DrainSystemQueue();
    FlushClients();
}

int DesktopServer::WaitTimeoutMs() const
{
    int timeout = -1;
    if (presenter_) {
        if (presenter_->InputFd() < 0)
            timeout = 4; // a display without a descriptor is polled
        if (screen_dirty_) {
            // Wakes for the next frame, rounded up so that it is not missed by a millisecond.
            const auto due = last_present_ + std::chrono::milliseconds(kFramePeriodMs) - Clock::now();
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due).count();
            const int frame = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kFramePeriodMs));
            timeout = timeout < 0 ? frame : std::min(timeout, frame);
        }
    }
    if (options_.linger)
        timeout = timeout < 0 ? 200 : std::min(timeout, 200);
    return timeout;
}

// Every reply queued so far goes out in as few packets as the backlog allows.
void DesktopServer::FlushClients()
{
    // Dropping a peer can queue more for the others (the chain without its hooks, answers for its
    // tools): rounds until nobody was dropped.
    for (std::size_t before = 0; before != clients_.size();) {
        before = clients_.size();
        SendHookChain();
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
}

namespace {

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

void DesktopServer::Accept()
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
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd.get();
        ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd.get(), &ev);
        slot_of_fd_[fd.get()] = slot;
        clients_[slot] = std::make_unique<ConnectionFromClient>(std::move(fd), cred.pid, slot);
    }
}

void DesktopServer::ReadFrom(ConnectionFromClient& client)
{
    const std::uint32_t slot = client.slot();
    // A bounded number of packets and bytes per round keeps one busy client from starving the
    // others: a client that floods is read again in the next round, after everyone else.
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
        if (io == IoResult::kFailed) {
            Drop(slot, "sent an oversized packet");
            return;
        }
        bytes += size;
        std::vector<Message> messages;
        std::string error;
        if (!DecodePacket(receive_buffer_.data(), size, messages, error)) {
            Drop(slot, error.c_str());
            return;
        }
        std::size_t next_fd = 0;
        for (auto& m : messages) {
            if (!Handle(client, m, fds, next_fd)) {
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
}

bool DesktopServer::Handle(ConnectionFromClient& client, Message& message, std::vector<UniqueFd>& fds,
                           std::size_t& next_fd)
{
    if (!client.greeted()) {
        auto* hello = std::get_if<Hello>(&message);
        if (!hello || hello->version != kVersion ||
            (hello->kind != static_cast<std::uint16_t>(PeerKind::App) &&
             hello->kind != static_cast<std::uint16_t>(PeerKind::Tool)))
            return false;
        client.Greet(static_cast<PeerKind>(hello->kind));
        if (client.kind() == PeerKind::App) {
            Send(client, Welcome{client.slot(), options_.width, options_.height});
            Send(client, HookChain{HookInfos()});
        }
        return true;
    }
    Request request{client, fds, next_fd};
    return std::visit([&](auto& m) { return On(request, m); }, message);
}

DesktopServer::TopWindow* DesktopServer::OwnTop(const Request& r, std::uint32_t hwnd)
{
    auto it = windows_.find(hwnd);
    return it != windows_.end() && it->second.slot == r.client.slot() ? &it->second : nullptr;
}

// A message too large for a frame: handled as the message it holds, which carries no descriptor.
bool DesktopServer::On(Request& r, Bulk& m)
{
    if (r.next_fd >= r.fds.size())
        return false;
    std::string error;
    auto inner = OpenBulk(m, r.fds[r.next_fd++].get(), error);
    return inner && std::visit([&](auto& held) { return On(r, held); }, *inner);
}

// A message of another direction, or a second Hello.
template <class T> bool DesktopServer::On(Request&, T&) { return false; }

// ---- Application messages: only a PM program sends them, and only about its own windows ----

bool DesktopServer::On(Request& r, TopCreate& m)
{
    if (!r.app() || SlotOf(m.hwnd) != r.client.slot() || windows_.count(m.hwnd) || !ValidSize(m.x) ||
        !ValidSize(m.y) || !ValidSize(m.cx) || !ValidSize(m.cy) || m.popup > 1 || m.title.size() > kMaxTitle ||
        (m.owner && !OwnTop(r, m.owner)))
        return false;
    TopWindow& w = windows_[m.hwnd];
    w.hwnd = m.hwnd;
    w.slot = r.client.slot();
    w.style = m.style;
    w.owner = m.owner;
    w.popup = m.popup;
    w.enabled = (m.style & WS_DISABLED) == 0;
    w.class_name = m.class_name;
    w.title = m.title;
    w.x = m.x;
    w.y = m.y;
    w.cx = m.cx;
    w.cy = m.cy;
    zorder_.insert(zorder_.begin(), m.hwnd);
    KeepSystemModalOnTop();
    if (m.class_name == "#1" && (m.style & FS_SHELLPOSITION))
        PlaceByShell(w);
    return true;
}

// Each new frame below and to the right of the last, five eighths of the screen in size; the
// cascade starts over at the top-left corner after ten.
void DesktopServer::PlaceByShell(TopWindow& w)
{
    constexpr int kStep = 24, kMargin = 16, kSteps = 10;
    const int i = shell_places_++ % kSteps;
    const std::int32_t cx = options_.width * 5 / 8, cy = options_.height * 5 / 8;
    const std::int32_t x = kMargin + i * kStep, y = options_.height - kMargin - i * kStep - cy;
    PlaceTop(w, PlaceTop::kShell, x, y, cx, cy);
}

void DesktopServer::PlaceTop(TopWindow& w, std::uint8_t reason, std::int32_t x, std::int32_t y, std::int32_t cx,
                             std::int32_t cy)
{
    w.x = x;
    w.y = y;
    w.cx = cx;
    w.cy = cy;
    screen_dirty_ = true;
    if (auto it = clients_.find(w.slot); it != clients_.end())
        Send(*it->second, protocol::PlaceTop{w.hwnd, reason, x, y, cx, cy});
}

bool DesktopServer::On(Request& r, protocol::SetPointer& m)
{
    if (!r.app() || m.shape < SPTR_ARROW || m.shape > SPTR_ICONWARNING)
        return false;
    if (presenter_)
        presenter_->SetPointerShape(m.shape);
    return true;
}

bool DesktopServer::On(Request& r, TrackFrame& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w || m.edges > 15 || m.min_cx < 0 || m.min_cy < 0 || !ValidSize(m.min_cx) || !ValidSize(m.min_cy))
        return false;
    // Only the press that made the program ask starts a track, and only once.
    if (press_.top != m.hwnd || press_.tracked || m.press_x != press_.x - press_.wx || m.press_y != press_.y - press_.wy)
        return true;
    press_.tracked = true;
    track_ = Track{m.hwnd, m.edges, m.min_cx, m.min_cy};
    FollowPointer(pointer_x_, pointer_y_);
    if (press_.released)
        track_ = {};
    return true;
}

// The tracked frame's place for the pointer at x, y: the place at the press, moved or with its
// tracked edges moved by how far the pointer went since, no smaller than its minimum.
void DesktopServer::FollowPointer(std::int32_t x, std::int32_t y)
{
    auto it = windows_.find(track_.hwnd);
    if (it == windows_.end()) {
        track_ = {};
        return;
    }
    const std::int32_t dx = x - press_.x, dy = y - press_.y;
    std::int32_t left = press_.wx, bottom = press_.wy, right = press_.wx + press_.wcx, top = press_.wy + press_.wcy;
    const std::uint8_t e = track_.edges;
    if (e == 0) {
        left += dx;
        right += dx;
        bottom += dy;
        top += dy;
    }
    if (e & 1)
        left = std::min(left + dx, right - track_.min_cx);
    if (e & 2)
        right = std::max(right + dx, left + track_.min_cx);
    if (e & 4)
        bottom = std::min(bottom + dy, top - track_.min_cy);
    if (e & 8)
        top = std::max(top + dy, bottom + track_.min_cy);
    const auto clamp = [](std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); };
    left = clamp(left);
    bottom = clamp(bottom);
    const std::int32_t cx = std::clamp<std::int32_t>(right - left, 0, 32767), cy = std::clamp<std::int32_t>(top - bottom, 0, 32767);
    TopWindow& w = it->second;
    if (w.x != left || w.y != bottom || w.cx != cx || w.cy != cy)
        PlaceTop(w, PlaceTop::kTrack, left, bottom, cx, cy);
}

bool DesktopServer::On(Request& r, TopUpdate& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w || !ValidSize(m.x) || !ValidSize(m.y) || !ValidSize(m.cx) || !ValidSize(m.cy) ||
        m.visible > 1 || m.raise > 1)
        return false;
    w->x = m.x;
    w->y = m.y;
    w->cx = m.cx;
    w->cy = m.cy;
    const bool hidden = w->visible && !m.visible;
    w->visible = m.visible;
    if (m.raise)
        Raise(m.hwnd);
    else
        KeepSystemModalOnTop(); // it may have been shown
    if (hidden && m.hwnd == active_) {
        Reply(SlotOf(active_), ActiveChange{active_, 0});
        active_ = 0;
        ActivateNext(w->owner);
    }
    screen_dirty_ = true;
    return true;
}

bool DesktopServer::On(Request& r, TopTitle& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w || m.title.size() > kMaxTitle)
        return false;
    w->title = m.title;
    return true;
}

bool DesktopServer::On(Request& r, TopDestroy& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w)
        return false;
    const std::uint32_t owner = w->owner;
    ForgetWindow(m.hwnd);
    if (active_ == m.hwnd) {
        active_ = 0;
        ActivateNext(owner);
    }
    return true;
}

bool DesktopServer::On(Request& r, TopBuffer& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w || r.next_fd >= r.fds.size())
        return false;
    std::string error;
    PixelMap map;
    if (!map.Map(std::move(r.fds[r.next_fd++]), m.width, m.height, m.stride, error))
        return false;
    w->pixels = std::move(map);
    screen_dirty_ = true;
    return true;
}

bool DesktopServer::On(Request& r, TopCommit& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd))
        return false;
    screen_dirty_ = true;
    return true;
}

// The program moved its focus itself and has told its own windows; the desktop tells the others.
bool DesktopServer::On(Request& r, protocol::SetFocus& m)
{
    const std::uint32_t slot = r.client.slot();
    if (!r.app() || (m.hwnd != 0 && (SlotOf(m.hwnd) != slot || !OwnTop(r, m.top))))
        return false;
    if (m.hwnd == 0) {
        if (focus_ && SlotOf(focus_) == slot)
            focus_ = 0;
        return true;
    }
    TopWindow* top = OwnTop(r, m.top);
    top->focus_within = m.hwnd;
    if (!top->visible)
        return true; // remembered for when the window is activated
    if (!TakesInput(m.top)) {
        // A system-modal window holds the focus: the program hears that its window did not get it.
        Send(r.client, FocusChange{m.hwnd, focus_, 0});
        return true;
    }
    // The focus may go into a popup, but the frame that opened it stays active.
    if (!top->popup && active_ != m.top)
        SwitchActive(m.top);
    MoveFocus(m.hwnd, slot);
    return true;
}

// A child that had the focus is gone: neither the focus nor a later activation may name it.
bool DesktopServer::On(Request& r, ChildDestroy& m)
{
    TopWindow* top = OwnTop(r, m.top);
    if (!r.app() || !top || windows_.count(m.hwnd) || SlotOf(m.hwnd) != r.client.slot())
        return false;
    if (top->focus_within == m.hwnd)
        top->focus_within = 0;
    if (focus_ == m.hwnd)
        MoveFocus(m.top, 0);
    return true;
}

bool DesktopServer::On(Request& r, SetActive& m)
{
    const TopWindow* w = OwnTop(r, m.top);
    if (!r.app() || !w)
        return false;
    if (w->visible && !w->popup && TakesInput(m.top))
        Activate(m.top);
    return true;
}

bool DesktopServer::On(Request& r, TopState& m)
{
    TopWindow* w = OwnTop(r, m.hwnd);
    if (!r.app() || !w || m.enabled > 1 || (m.owner && !OwnTop(r, m.owner)))
        return false;
    w->enabled = m.enabled;
    if (w->owner != m.owner) {
        // A window cannot own itself, even through others: such an owner counts as none.
        w->owner = ValidOwner(m.hwnd, m.owner) ? m.owner : 0;
        KeepOwnedAbove();
    }
    return true;
}

bool DesktopServer::On(Request& r, SetSysModal& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.on > 1)
        return false;
    std::erase(sys_modal_, m.hwnd);
    if (m.on)
        sys_modal_.push_back(m.hwnd);
    KeepSystemModalOnTop();
    return true;
}

bool DesktopServer::On(Request& r, protocol::SetCapture& m)
{
    const std::uint32_t slot = r.client.slot();
    if (!r.app())
        return false;
    if (m.hwnd == 0) {
        if (capture_.hwnd && SlotOf(capture_.hwnd) == slot)
            capture_ = {};
        return true;
    }
    if (SlotOf(m.hwnd) != slot || !OwnTop(r, m.top))
        return false;
    if (capture_.hwnd && SlotOf(capture_.hwnd) != slot)
        Reply(SlotOf(capture_.hwnd), CaptureLost{capture_.hwnd});
    capture_ = {m.hwnd, m.top};
    return true;
}

// The whole chain goes to every client in one frame: the caps keep it small enough.
static_assert(kMaxHooks * (4 + 4 + 4 + kMaxHookModule + 4 + kMaxHookEntry) + 4 <= kMaxFrame);

bool DesktopServer::On(Request& r, protocol::SetHook& m)
{
    const std::uint32_t slot = r.client.slot();
    if (!r.app() || !ValidModuleName(m.module) || !ValidEntryName(m.entry))
        return false;
    const bool present = std::any_of(hooks_.begin(), hooks_.end(), [&](const Hook& h) {
        return h.slot == slot && h.module == m.module && h.entry == m.entry;
    });
    std::uint8_t status = kOk;
    if (!present) {
        const auto own = std::count_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.slot == slot; });
        if (static_cast<std::size_t>(own) >= kMaxHooksPerProgram || hooks_.size() >= kMaxHooks) {
            status = kRefused;
        } else {
            hooks_.insert(hooks_.begin(),
                          Hook{next_hook_id_++, slot, static_cast<std::uint32_t>(r.client.pid()), m.module, m.entry});
            BroadcastHooks();
            // Answered after the new chain, so that the program's WinSetHook returns with the
            // chain that holds its hook.
            if (m.req)
                hook_answers_.push_back({slot, Done{m.req, status}});
            return true;
        }
    }
    if (m.req)
        Send(r.client, Done{m.req, status});
    return true;
}

// Releasing a hook that is not in the chain is harmless.
bool DesktopServer::On(Request& r, protocol::ReleaseHook& m)
{
    const std::uint32_t slot = r.client.slot();
    if (!r.app() || !ValidModuleName(m.module) || !ValidEntryName(m.entry))
        return false;
    if (std::erase_if(hooks_, [&](const Hook& h) { return h.slot == slot && h.module == m.module && h.entry == m.entry; }))
        BroadcastHooks();
    return true;
}

bool DesktopServer::On(Request& r, PostTo& m)
{
    if (!r.app())
        return false;
    if (clients_.count(SlotOf(m.hwnd)) && SlotOf(m.hwnd) != r.client.slot())
        Reply(SlotOf(m.hwnd), Posted{m.hwnd, m.msg, m.mp1, m.mp2});
    return true;
}

// An answer to a request that the desktop forwarded: it goes back to the tool that asked.
std::optional<DesktopServer::Pending> DesktopServer::TakePending(Request& r, std::uint32_t req, std::uint8_t status,
                                                                 Forward kind)
{
    auto it = pending_.find(req);
    if (!r.app() || it == pending_.end() || it->second.app_slot != r.client.slot() || it->second.kind != kind ||
        status > kTooLarge)
        return std::nullopt;
    const Pending p = it->second;
    pending_.erase(it);
    if (auto tool = clients_.find(p.tool_slot); tool != clients_.end())
        --tool->second->pending;
    return p;
}

template <class Answer> bool DesktopServer::ForwardAnswer(Request& r, Answer& m, Forward kind)
{
    auto p = TakePending(r, m.req, m.status, kind);
    // A late answer to a tool that has gone is dropped; a number never asked breaks the protocol.
    if (!p)
        return r.app() && m.req != 0 && m.req < next_req_ && !pending_.count(m.req) && m.status <= kTooLarge;
    m.req = p->tool_req;
    Reply(p->tool_slot, m);
    return true;
}

bool DesktopServer::On(Request& r, Tree& m) { return ForwardAnswer(r, m, Forward::Tree); }
bool DesktopServer::On(Request& r, Text& m) { return ForwardAnswer(r, m, Forward::Text); }
bool DesktopServer::On(Request& r, Done& m)
{
    const auto it = pending_.find(m.req);
    const bool menu = it != pending_.end() && it->second.kind == Forward::Menu;
    return ForwardAnswer(r, m, menu ? Forward::Menu : Forward::SetPos);
}

// ---- Tool messages: any peer may look and inject ----

bool DesktopServer::On(Request& r, ListWindows& m)
{
    WindowList list{m.req, kOk, {}};
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        list.windows.push_back(WindowInfo{w.hwnd, static_cast<std::uint32_t>(clients_.at(w.slot)->pid()), w.style,
                                          w.class_name, w.visible, hwnd == active_, w.x, w.y, w.cx, w.cy, w.title});
    }
    Send(r.client, list);
    return true;
}

// The window's owner answers for its windows; the desktop forwards and remembers who asked.
ConnectionFromClient* DesktopServer::OwnerApp(std::uint32_t hwnd)
{
    auto it = clients_.find(SlotOf(hwnd));
    return it != clients_.end() && it->second->kind() == PeerKind::App ? it->second.get() : nullptr;
}

// The answer to a forwarded request that carries only its status.
Message DesktopServer::StatusAnswer(Forward kind, std::uint32_t req, std::uint8_t status)
{
    switch (kind) {
    case Forward::Tree:
        return Tree{req, status, {}};
    case Forward::Text:
        return Text{req, status, {}};
    default:
        return Done{req, status};
    }
}

bool DesktopServer::AskOwner(Request& r, std::uint32_t hwnd, std::uint32_t tool_req, Forward kind,
                             const std::function<Message(std::uint32_t req)>& ask)
{
    ConnectionFromClient* owner = OwnerApp(hwnd);
    if (!owner) {
        Send(r.client, StatusAnswer(kind, tool_req, kNotFound));
        return true;
    }
    if (r.client.pending >= kMaxPendingPerTool) {
        Send(r.client, StatusAnswer(kind, tool_req, kRefused));
        return true;
    }
    const std::uint32_t req = next_req_++;
    pending_[req] = Pending{r.client.slot(), tool_req, owner->slot(), kind};
    ++r.client.pending;
    Send(*owner, ask(req));
    return true;
}

bool DesktopServer::On(Request& r, QueryTree& m)
{
    return AskOwner(r, m.hwnd, m.req, Forward::Tree, [&](std::uint32_t req) { return DoQueryTree{req, m.hwnd}; });
}

bool DesktopServer::On(Request& r, QueryText& m)
{
    if (m.has_id > 1)
        return false;
    return AskOwner(r, m.hwnd, m.req, Forward::Text, [&](std::uint32_t req) { return DoQueryText{req, m.hwnd, m.id, m.has_id}; });
}

bool DesktopServer::On(Request& r, MoveSize& m)
{
    if (!ValidSize(m.x) || !ValidSize(m.y) || !ValidSize(m.cx) || !ValidSize(m.cy))
        return false;
    return AskOwner(r, m.hwnd, m.req, Forward::SetPos, [&](std::uint32_t req) { return DoSetPos{req, m.hwnd, m.flags, m.x, m.y, m.cx, m.cy}; });
}

bool DesktopServer::On(Request& r, ChooseMenu& m)
{
    ConnectionFromClient* owner = OwnerApp(m.hwnd);
    if (!owner || m.path.empty()) {
        r.client.Queue(Done{m.req, kNotFound});
        return true;
    }
    // Counted as every forwarded request is, since its answer is.
    if (r.client.pending >= kMaxPendingPerTool) {
        r.client.Queue(Done{m.req, kRefused});
        return true;
    }
    const std::uint32_t req = next_req_++;
    pending_[req] = Pending{r.client.slot(), m.req, owner->slot(), Forward::Menu};
    ++r.client.pending;
    owner->Queue(DoChooseMenu{req, m.hwnd, std::move(m.path)});
    return true;
}

// Injected input joins the system queue behind real input, and travels the same road.
bool DesktopServer::On(Request& r, InjectKey& m)
{
    system_queue_.push_back(SystemEvent{m, r.client.slot()});
    return true;
}

bool DesktopServer::On(Request& r, InjectPointer& m)
{
    // In range here, every sum of a point and a window's place stays far inside 32 bits.
    if (m.msg < WM_MOUSEFIRST || m.msg > WM_MOUSELAST || !ValidSize(m.x) || !ValidSize(m.y))
        return false;
    system_queue_.push_back(SystemEvent{m, r.client.slot()});
    return true;
}

bool DesktopServer::On(Request& r, protocol::Activate& m)
{
    const bool found = windows_.count(m.hwnd) != 0;
    const std::uint32_t target = found ? ActivationTarget(m.hwnd) : 0;
    if (target)
        Activate(target);
    if (m.req)
        Send(r.client, Done{m.req, !found ? kNotFound : target ? kOk : kRefused});
    return true;
}

bool DesktopServer::On(Request& r, protocol::Close& m)
{
    return AskOwner(r, m.hwnd, m.req, Forward::SetPos, [&](std::uint32_t req) { return DoClose{req, m.hwnd}; });
}

bool DesktopServer::On(Request& r, protocol::Screenshot& m)
{
    SendScreenshot(r.client, m.req);
    return true;
}

bool DesktopServer::On(Request& r, QueryHooks& m)
{
    Send(r.client, Hooks{m.req, HookInfos()});
    return true;
}

// ---- The clipboard: any peer sets and reads it ----

bool DesktopServer::On(Request& r, SetClipboard& m)
{
    std::uint8_t status = kOk;
    if (m.text.size() > kMaxClipboard)
        status = kTooLarge;
    else if (m.text.find('\0') != std::string::npos)
        status = kRefused;
    else
        clipboard_ = std::move(m.text);
    if (m.req)
        Send(r.client, Done{m.req, status});
    return true;
}

bool DesktopServer::On(Request& r, QueryClipboard& m)
{
    Send(r.client, Text{m.req, kOk, clipboard_});
    return true;
}

void DesktopServer::Drop(std::uint32_t slot, const char* why)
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
    if (it->second->greeted() && it->second->kind() == PeerKind::App)
        RemoveWhatItLeft(it->second->pid());
    clients_.erase(it);
    if (listener_paused_) {
        // A descriptor is free again: the reserve comes first, then newcomers are heard again.
        reserve_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listen_fd_.get();
        ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, listen_fd_.get(), &ev);
        listener_paused_ = false;
    }

    std::vector<std::uint32_t> gone;
    for (const auto& [hwnd, w] : windows_)
        if (w.slot == slot)
            gone.push_back(hwnd);
    for (std::uint32_t hwnd : gone)
        ForgetWindow(hwnd);
    if (capture_.hwnd && SlotOf(capture_.hwnd) == slot)
        capture_ = {};
    if (focus_ && SlotOf(focus_) == slot)
        focus_ = 0;
    if (active_ && SlotOf(active_) == slot) {
        active_ = 0;
        ActivateNext(0);
    }
    if (std::erase_if(hooks_, [&](const Hook& h) { return h.slot == slot; }))
        BroadcastHooks();
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->second.tool_slot == slot) {
            p = pending_.erase(p);
        } else if (p->second.app_slot == slot) {
            const Pending q = p->second;
            p = pending_.erase(p);
            if (auto tool = clients_.find(q.tool_slot); tool != clients_.end()) {
                --tool->second->pending;
                Send(*tool->second, StatusAnswer(q.kind, q.tool_req, kNotFound));
            }
        } else {
            ++p;
        }
    }
    std::erase_if(system_queue_, [&](const SystemEvent& e) { return e.from_slot == slot; });
}

void DesktopServer::RemoveWhatItLeft(pid_t pid)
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
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = process.get();
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, process.get(), &ev);
    const int fd = process.get();
    ending_[fd] = Ending{std::move(process), pid};
}

void DesktopServer::RemoveStaleObjects()
{
    std::string error;
    if (RuntimeDir dir = OpenRuntimeDir(error); dir.fd)
        pm::RemoveStaleObjects(dir.fd.get());
}

void DesktopServer::DrainSystemQueue()
{
    while (!system_queue_.empty()) {
        SystemEvent e = std::move(system_queue_.front());
        system_queue_.pop_front();
        if (auto* key = std::get_if<InjectKey>(&e.event))
            RouteKey(*key, e.from_slot);
        else if (auto* pointer = std::get_if<InjectPointer>(&e.event))
            RoutePointer(*pointer, e.from_slot);
    }
}

void DesktopServer::RouteKey(const InjectKey& key, std::uint32_t from_slot)
{
    std::uint32_t target = 0;
    if (key.to) {
        auto it = windows_.find(key.to);
        target = it != windows_.end() && it->second.focus_within ? it->second.focus_within : key.to;
    } else if (focus_) {
        target = focus_;
    } else if (active_) {
        const TopWindow& w = windows_.at(active_);
        target = w.focus_within ? w.focus_within : active_;
    }
    bool refused = false;
    if (const std::uint32_t modal = SystemModal(); modal && target && !TakesInput(TopHolding(target))) {
        // Keys go to the system-modal window; one aimed at another window is refused.
        refused = key.to != 0;
        const TopWindow& m = windows_.at(modal);
        target = refused ? 0 : m.focus_within ? m.focus_within : modal;
    }
    auto owner = clients_.find(SlotOf(target));
    const bool found = target && owner != clients_.end() && owner->second->kind() == PeerKind::App;
    if (found) {
        const std::uint64_t mp1 = key.fs | (std::uint64_t{key.repeat} << 16) | (std::uint64_t{key.scan} << 24);
        const std::uint64_t mp2 = key.ch | (std::uint64_t{key.vk} << 16);
        Send(*owner->second, Input{target, WM_CHAR, mp1, mp2, NowMs(), pointer_x_, pointer_y_});
    }
    if (key.req)
        Reply(from_slot, Done{key.req, found ? kOk : refused ? kRefused : kNotFound});
}

void DesktopServer::RoutePointer(const InjectPointer& pointer, std::uint32_t from_slot)
{
    std::int32_t x = pointer.x, y = pointer.y;
    std::uint32_t target = 0;
    if (pointer.to && !windows_.count(pointer.to)) {
        // A child window named directly: its owner places the point. Such a press is on no place
        // of the screen, so no frame can follow the pointer from it.
        if (IsButtonDown(pointer.msg))
            press_ = {};
        // The desktop knows of a child only its program and the top-level window it focused.
        const std::uint32_t modal = SystemModal();
        if (modal && (SlotOf(pointer.to) != SlotOf(modal) || !TakesInput(TopHolding(pointer.to)))) {
            if (pointer.req)
                Reply(from_slot, Done{pointer.req, kRefused});
            return;
        }
        auto owner = clients_.find(SlotOf(pointer.to));
        const bool found = owner != clients_.end() && owner->second->kind() == PeerKind::App;
        if (found)
            Send(*owner->second, 
                Input{pointer.to, pointer.msg, PointerMp1(x, y), 0, NowMs(), x, y});
        if (pointer.req)
            Reply(from_slot, Done{pointer.req, found ? kOk : kNotFound});
        return;
    }
    if (pointer.to) {
        const TopWindow& w = windows_.at(pointer.to);
        x += w.x;
        y += w.y;
    }
    pointer_x_ = x;
    pointer_y_ = y;
    const bool down = IsButtonDown(pointer.msg), up = IsButtonUp(pointer.msg);
    if (down)
        ++buttons_down_;
    else if (up && buttons_down_ > 0)
        --buttons_down_;
    std::uint8_t status = kOk;
    if (capture_.hwnd && TakesInput(capture_.top)) {
        // The capturing window's client places the point in it; nothing is activated meanwhile.
        target = capture_.top;
    } else {
        target = grab_ ? grab_ : TopAt(x, y);
        const TopWindow* w = target ? &windows_.at(target) : nullptr;
        if (w && !TakesInput(target)) {
            // A system-modal window is up: the others take no pointer input, a press brings it forward.
            if (down) {
                Activate(SystemModal());
                status = kRefused;
            }
            target = 0;
        } else if (w && !w->enabled) {
            // A disabled window takes no pointer input; a press brings forward what it owns instead.
            if (down) {
                const std::uint32_t forward = TopmostEnabledOwned(target, true);
                if (forward && windows_.at(forward).popup)
                    Raise(forward);
                else if (forward)
                    Activate(forward);
                status = forward ? kOk : kRefused;
            }
            target = 0;
        } else if (w && down && buttons_down_ == 1) {
            grab_ = target;
            if (!w->popup && target != active_)
                Activate(target);
        }
        if (!target && status == kOk && !w)
            status = kNotFound;
    }
    if (buttons_down_ == 0)
        grab_ = 0;
    if (target && pointer.msg == WM_BUTTON1DOWN) {
        const TopWindow& w = windows_.at(target);
        press_ = Press{target, x, y, w.x, w.y, w.cx, w.cy, false, false};
    } else if (pointer.msg == WM_BUTTON1UP) {
        press_.released = true;
    }
    if (track_.hwnd && (pointer.msg == WM_MOUSEMOVE || pointer.msg == WM_BUTTON1UP)) {
        FollowPointer(x, y);
        if (pointer.msg == WM_BUTTON1UP)
            track_ = {};
    }
    if (target) {
        const TopWindow& w = windows_.at(target);
        const std::int32_t rx = x - w.x, ry = y - w.y;
        Send(*clients_.at(w.slot), Input{target, pointer.msg, PointerMp1(rx, ry), 0, NowMs(), rx, ry});
    }
    if (pointer.req)
        Reply(from_slot, Done{pointer.req, status});
}

bool DesktopServer::IsOwnedBy(std::uint32_t hwnd, std::uint32_t owner) const
{
    for (std::uint32_t o = windows_.at(hwnd).owner; o; o = windows_.at(o).owner)
        if (o == owner)
            return true;
    return false;
}

bool DesktopServer::ValidOwner(std::uint32_t hwnd, std::uint32_t owner) const
{
    return owner != hwnd && (owner == 0 || !IsOwnedBy(owner, hwnd));
}

// The topmost visible, enabled window that owner owns, directly or through others; 0 when none.
std::uint32_t DesktopServer::TopmostEnabledOwned(std::uint32_t owner, bool popups) const
{
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (hwnd != owner && w.visible && w.enabled && (popups || !w.popup) && IsOwnedBy(hwnd, owner))
            return hwnd;
    }
    return 0;
}

// What a request to activate hwnd activates: the window itself, or for a disabled one (an owner
// under a modal window) its enabled owned window; 0 for a hidden window or a popup.
std::uint32_t DesktopServer::ActivationTarget(std::uint32_t hwnd) const
{
    const TopWindow& w = windows_.at(hwnd);
    if (!w.visible || w.popup || !TakesInput(hwnd))
        return 0;
    return w.enabled ? hwnd : TopmostEnabledOwned(hwnd, false);
}

// After an owner changed: every owned window that lies below its owner moves just above it.
void DesktopServer::KeepOwnedAbove()
{
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t i = 0; i < zorder_.size() && !moved; ++i) {
            const std::uint32_t owner = windows_.at(zorder_[i]).owner;
            if (!owner)
                continue;
            const auto at = std::find(zorder_.begin(), zorder_.end(), owner);
            if (static_cast<std::size_t>(at - zorder_.begin()) < i) {
                const std::uint32_t hwnd = zorder_[i];
                zorder_.erase(zorder_.begin() + static_cast<std::ptrdiff_t>(i));
                zorder_.insert(std::find(zorder_.begin(), zorder_.end(), owner), hwnd);
                moved = true;
            }
        }
    }
    KeepSystemModalOnTop();
    screen_dirty_ = true;
}

std::uint32_t DesktopServer::SystemModal() const
{
    for (auto it = sys_modal_.rbegin(); it != sys_modal_.rend(); ++it)
        if (windows_.at(*it).visible)
            return *it;
    return 0;
}

bool DesktopServer::TakesInput(std::uint32_t top) const
{
    const std::uint32_t modal = SystemModal();
    return !modal || top == modal || (top && windows_.count(top) && IsOwnedBy(top, modal));
}

std::uint32_t DesktopServer::TopHolding(std::uint32_t hwnd) const
{
    if (windows_.count(hwnd))
        return hwnd;
    for (const auto& [top, w] : windows_)
        if (w.focus_within == hwnd)
            return top;
    return 0;
}

// The system-modal window and what it owns stay above every other window, in their own order.
void DesktopServer::KeepSystemModalOnTop()
{
    if (!SystemModal())
        return;
    std::vector<std::uint32_t> group, rest;
    for (std::uint32_t hwnd : zorder_)
        (TakesInput(hwnd) ? group : rest).push_back(hwnd);
    group.insert(group.end(), rest.begin(), rest.end());
    if (group != zorder_) {
        zorder_ = std::move(group);
        screen_dirty_ = true;
    }
}

// A top-level window is gone: nothing refers to it any more, its owned windows have no owner.
void DesktopServer::ForgetWindow(std::uint32_t hwnd)
{
    windows_.erase(hwnd);
    std::erase(sys_modal_, hwnd);
    std::erase(zorder_, hwnd);
    for (auto& [other, w] : windows_)
        if (w.owner == hwnd)
            w.owner = 0;
    if (grab_ == hwnd)
        grab_ = 0;
    if (capture_.top == hwnd)
        capture_ = {};
    if (press_.top == hwnd)
        press_ = {};
    if (track_.hwnd == hwnd)
        track_ = {};
    if (focus_ == hwnd)
        focus_ = 0;
    screen_dirty_ = true;
}

void DesktopServer::Raise(std::uint32_t top)
{
    std::vector<std::uint32_t> group, rest;
    for (std::uint32_t hwnd : zorder_)
        (hwnd == top || IsOwnedBy(hwnd, top) ? group : rest).push_back(hwnd);
    group.insert(group.end(), rest.begin(), rest.end());
    if (group != zorder_) {
        zorder_ = std::move(group);
        screen_dirty_ = true;
    }
    KeepSystemModalOnTop();
}

// Activation moves to top, raised, and both windows that gain and lose it are told.
void DesktopServer::SwitchActive(std::uint32_t top)
{
    Raise(top);
    const std::uint32_t old = active_;
    if (old == top)
        return;
    active_ = top;
    if (old && windows_.count(old))
        Reply(SlotOf(old), ActiveChange{old, 0});
    Reply(SlotOf(top), ActiveChange{top, 1});
}

void DesktopServer::Activate(std::uint32_t top)
{
    SwitchActive(top);
    const TopWindow& w = windows_.at(top);
    MoveFocus(w.focus_within ? w.focus_within : top, 0);
}

// The active window went: its owner takes its place when it can, else the topmost window that can.
void DesktopServer::ActivateNext(std::uint32_t preferred)
{
    std::uint32_t next = preferred && windows_.count(preferred) ? ActivationTarget(preferred) : 0;
    for (auto it = zorder_.begin(); !next && it != zorder_.end(); ++it)
        next = ActivationTarget(*it);
    if (next)
        Activate(next);
    else
        MoveFocus(0, 0);
}

void DesktopServer::MoveFocus(std::uint32_t hwnd, std::uint32_t notify_except_slot)
{
    const std::uint32_t old = focus_;
    if (old == hwnd)
        return;
    focus_ = hwnd;
    // The client that moved the focus itself tells its own windows.
    if (old && SlotOf(old) != notify_except_slot && clients_.count(SlotOf(old)))
        Reply(SlotOf(old), FocusChange{old, hwnd, 0});
    if (hwnd && SlotOf(hwnd) != notify_except_slot)
        Reply(SlotOf(hwnd), FocusChange{hwnd, old, 1});
}

// The chain goes out once per round however often it changed in it: a packet of hooks costs
// one chain per client, not one per hook.
void DesktopServer::BroadcastHooks() { hooks_changed_ = true; }

void DesktopServer::SendHookChain()
{
    if (hooks_changed_) {
        hooks_changed_ = false;
        const HookChain chain{HookInfos()};
        for (auto& [slot, client] : clients_)
            if (client->greeted() && client->kind() == PeerKind::App)
                Send(*client, chain);
    }
    for (const auto& [slot, done] : hook_answers_)
        Reply(slot, done);
    hook_answers_.clear();
}

std::vector<HookInfo> DesktopServer::HookInfos() const
{
    std::vector<HookInfo> infos;
    for (const Hook& h : hooks_)
        infos.push_back(HookInfo{h.id, h.pid, h.module, h.entry});
    return infos;
}

// Every message to a peer goes out through here, counted against the peer's backlog as it is
// queued; a peer that passes its limit is marked and dropped before it is read again. An answer
// larger than the largest message goes as its status alone, kTooLarge.
void DesktopServer::Send(ConnectionFromClient& client, const Message& message, UniqueFd fd)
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
                client.Queue(refusal);
            }
        },
        message);
}

// Past the total of every backlog, the peer that left the most unread goes, until the rest fits.
void DesktopServer::LimitTotalBacklog()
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

void DesktopServer::Reply(std::uint32_t slot, const Message& message, UniqueFd fd)
{
    auto it = clients_.find(slot);
    if (it != clients_.end())
        Send(*it->second, message, std::move(fd));
}

std::vector<Layer> DesktopServer::LayersBottomFirst() const
{
    std::vector<Layer> layers;
    for (auto it = zorder_.rbegin(); it != zorder_.rend(); ++it) {
        const TopWindow& w = windows_.at(*it);
        if (w.visible)
            layers.push_back(Layer{w.x, w.y, w.cx, w.cy, &w.pixels});
    }
    return layers;
}

void DesktopServer::SendScreenshot(ConnectionFromClient& client, std::uint32_t req)
{
    const int stride = options_.width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * options_.height;
    // A peer that would pass its limit with this image goes before the image is made.
    if (!client.Fits(size, 1))
        return;
    UniqueFd fd(::memfd_create("pm-screenshot", MFD_CLOEXEC));
    void* data = MAP_FAILED;
    if (fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0)
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        Send(client, Done{req, kRefused});
        return;
    }
    ComposeScreen(LayersBottomFirst(), static_cast<std::uint8_t*>(data), options_.width, options_.height, stride);
    ::munmap(data, size);
    Send(client, Image{req, static_cast<std::uint32_t>(options_.width), static_cast<std::uint32_t>(options_.height),
                       static_cast<std::uint32_t>(stride)},
                 std::move(fd));
}

std::uint32_t DesktopServer::TopAt(std::int32_t x, std::int32_t y) const
{
    for (std::uint32_t hwnd : zorder_) {
        const TopWindow& w = windows_.at(hwnd);
        if (w.visible && x >= w.x && x < w.x + w.cx && y >= w.y && y < w.y + w.cy)
            return hwnd;
    }
    return 0;
}

std::size_t DesktopServer::AppCount() const
{
    return std::count_if(clients_.begin(), clients_.end(),
                         [](const auto& c) { return c.second->greeted() && c.second->kind() == PeerKind::App; });
}

void DesktopServer::Present()
{
    const auto now = Clock::now();
    if (!screen_dirty_ || now - last_present_ < std::chrono::milliseconds(kFramePeriodMs))
        return;
    screen_dirty_ = false;
    last_present_ = now;
    ComposeScreen(LayersBottomFirst(), screen_.data(), options_.width, options_.height, options_.width * 4);
    presenter_->Present(screen_.data(), options_.width * 4);
}

void DesktopServer::OnKey(std::uint16_t fs, std::uint8_t repeat, std::uint8_t scan, std::uint16_t ch, std::uint16_t vk)
{
    system_queue_.push_back(SystemEvent{InjectKey{0, 0, fs, repeat, scan, ch, vk}, 0});
    // A key from the display goes out before anything else is done.
    DrainSystemQueue();
    FlushClients();
}

void DesktopServer::OnPointer(std::uint16_t msg, std::int32_t x, std::int32_t y)
{
    system_queue_.push_back(SystemEvent{InjectPointer{0, 0, msg, x, y}, 0});
}

} // namespace pm::desktop
