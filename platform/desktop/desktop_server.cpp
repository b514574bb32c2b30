#include "desktop_server.h"

#include "bulk.h"
#include "compositor.h"

#include <pm/win.h>

#include <sys/mman.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pm::desktop {
namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;

constexpr int kFramePeriodMs = 16;
// A program that goes with this many top-level windows or more has its memory handed back.
constexpr std::size_t kManyWindows = 1000;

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

} // namespace

DesktopServer::DesktopServer(DesktopOptions options)
    : options_(std::move(options)), clients_(options_.socket_path, *this), stack_(*this, options_.width, options_.height),
      list_(stack_, options_.width, options_.height), router_(stack_, *this, list_), tools_(*this),
      clipboards_(*this)
{
    screen_.resize(static_cast<std::size_t>(options_.width) * options_.height * 4);
}

DesktopServer::~DesktopServer() = default;

void DesktopServer::SetPresenter(std::unique_ptr<Presenter> presenter)
{
    presenter_ = std::move(presenter);
    seamless_ = presenter_ && presenter_->Seamless();
    // The session's window manager takes Alt+Tab and Alt+Esc, and a move or size of a frame.
    router_.SetSeamless(seamless_ ? [this](std::uint32_t hwnd, std::uint8_t edges) {
        presenter_->BeginMoveResize(hwnd, edges);
    } : InputRouter::HostTrack{});
}

// ---- The loop ----

void DesktopServer::Run(int close_requests)
{
    // The display's connection is waited on with the sockets, so that a key press wakes the loop
    // at once instead of at the next tick.
    const int display_fd = presenter_ ? presenter_->InputFd() : -1;
    if (display_fd >= 0)
        clients_.Watch(display_fd);
    if (close_requests >= 0)
        clients_.Watch(close_requests);
    // A connection that is lost leaves the wait as its descriptor closes.
    const int session_fd = clipboards_.SessionFd();
    if (session_fd >= 0)
        clients_.Watch(session_fd);
    const int keys_fd = session_keys_ ? session_keys_->Fd() : -1;
    if (keys_fd >= 0)
        clients_.Watch(keys_fd);
    while (!ended_) {
        // Presenting may have read input into the display library's own queue, where no wait
        // would see it: it is taken before sleeping. A display polled without a descriptor is
        // pumped every round.
        if (presenter_ && (display_fd < 0 || presenter_->HasQueued()))
            PumpDisplay();
        if (ended_)
            break;
        // Waiting for the server when the hooks changed may have read keys into the library's queue.
        if (session_keys_ && session_keys_->Queued())
            ReadSessionKeys();
        clients_.Wait(WaitTimeoutMs());
        // A key from the display goes out before any client's packets are read.
        if (display_fd >= 0 && clients_.Woke(display_fd))
            PumpDisplay();
        if (keys_fd >= 0 && clients_.Woke(keys_fd))
            ReadSessionKeys();
        if (close_requests >= 0 && clients_.Woke(close_requests)) {
            char requests[16];
            for (ssize_t n; (n = ::read(close_requests, requests, sizeof requests)) > 0;)
                for (ssize_t i = 0; i < n && !ended_; ++i)
                    Close();
        }
        if (ended_)
            break;
        clipboards_.Dispatch(session_fd >= 0 && clients_.Woke(session_fd));
        clients_.Serve();
        DrainSystemQueue();
        list_.Refresh();
        FlushClients();
        if (presenter_)
            Present();
        else if (stack_.damaged())
            stack_.TakeDamage(); // a headless desktop shows nothing: its damage goes unused
        if (closing_until_ && Closed())
            break;
        if (options_.linger) {
            if (clients_.ProgramCount() > 0)
                idle_since_.reset();
            else if (!idle_since_)
                idle_since_ = Clock::now();
            else if (Clock::now() - *idle_since_ >= *options_.linger)
                break;
        }
    }
}

// Each program leaves its loops and ends as it does when its user closes it; one that connects
// meanwhile is told at once. A program still connected when the desktop ends hears it as the loss
// of its desktop.
void DesktopServer::Close()
{
    const std::size_t programs = clients_.ProgramCount();
    if (closing_until_ || programs == 0) {
        if (closing_until_ && programs > 0)
            std::fprintf(stderr, "pmdesk: asked again to close; the desktop ends without its %zu remaining program%s.\n",
                         programs, programs == 1 ? "" : "s");
        ended_ = true;
        return;
    }
    closing_until_ = Clock::now() + options_.grace;
    clients_.SendToEveryProgram(Shutdown{});
    FlushClients();
}

bool DesktopServer::Closed()
{
    const std::size_t programs = clients_.ProgramCount();
    if (programs == 0)
        return true;
    if (Clock::now() < *closing_until_)
        return false;
    std::string pids;
    for (const pid_t pid : clients_.ProgramPids())
        pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    const bool one = programs == 1;
    std::fprintf(stderr, "pmdesk: %zu program%s did not end within %.1f s of the close (process%s %s); the desktop "
                         "ends without %s.\n",
                 programs, one ? "" : "s", std::chrono::duration<double>(options_.grace).count(), one ? "" : "es",
                 pids.c_str(), one ? "it" : "them");
    return true;
}

void DesktopServer::PumpDisplay()
{
    if (!presenter_)
        return;
    presenter_->Pump(*this);
    if (!router_.HasQueued())
        return;
    DrainSystemQueue();
    FlushClients();
}

void DesktopServer::DrainSystemQueue() { router_.Drain(); }

int DesktopServer::WaitTimeoutMs()
{
    int timeout = -1;
    if (presenter_) {
        if (presenter_->InputFd() < 0)
            timeout = 4; // a display without a descriptor is polled
        if (Pending()) {
            // Wakes for the next frame, rounded up so that it is not missed by a millisecond.
            const auto due = last_present_ + std::chrono::milliseconds(kFramePeriodMs) - Clock::now();
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due).count();
            const int frame = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kFramePeriodMs));
            timeout = timeout < 0 ? frame : std::min(timeout, frame);
        }
    }
    if (const auto due = clipboards_.NextDeadline()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        const int clipboard = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
        timeout = timeout < 0 ? clipboard : std::min(timeout, clipboard);
    }
    if (options_.linger)
        timeout = timeout < 0 ? 200 : std::min(timeout, 200);
    if (const int greeting = clients_.MsUntilGreetingDeadline(); greeting >= 0)
        timeout = timeout < 0 ? greeting : std::min(timeout, greeting);
    if (closing_until_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*closing_until_ - Clock::now()).count();
        const int grace = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
        timeout = timeout < 0 ? grace : std::min(timeout, grace);
    }
    return timeout;
}

// Every reply queued so far goes out in as few packets as the backlog allows.
void DesktopServer::FlushClients()
{
    // The session's keys are looked at only while a hook listens, from before the program that
    // set it hears its answer.
    if (session_keys_)
        session_keys_->Observe(router_.HasHooks());
    // Dropping a peer can queue more for the others (the chain without its hooks, answers for its
    // tools): rounds until nobody was dropped.
    for (std::size_t before = 0; before != clients_.size();) {
        before = clients_.size();
        router_.PublishHooks();
        clients_.Flush();
    }
    if (session_keys_) // a program dropped may have had the last hook
        session_keys_->Observe(router_.HasHooks());
}

// A key of another program of the session goes out at once, to the programs with a hook.
void DesktopServer::ReadSessionKeys()
{
    session_keys_->Dispatch([this](const XSessionKeys::Key& k) {
        // Window pixels, top-left origin, to the screen's (lower-left origin), rounded down.
        const auto down = [&](int v) { return v >= 0 ? v / session_scale_ : -((-v + session_scale_ - 1) / session_scale_); };
        router_.SessionKey(k.key, down(k.x), options_.height - 1 - down(k.y));
    });
    FlushClients();
}

// A dropped client fans out: each role forgets what belonged to it.
void DesktopServer::OnDropped(std::uint32_t slot)
{
    const bool had_many = stack_.WindowsOf(slot) >= kManyWindows;
    stack_.ForgetClient(slot);
    router_.ForgetClient(slot);
    tools_.ForgetClient(slot);
    clipboards_.ForgetClient(slot);
    // The allocator keeps freed memory for the process; what a program with many windows took goes
    // back to the system when it goes.
    if (had_many)
        ::malloc_trim(0);
}

bool DesktopServer::Pending() const
{
    return stack_.damaged() || (seamless_ && stack_.changes() != followed_);
}

void DesktopServer::Present()
{
    const auto now = Clock::now();
    if (!Pending() || now - last_present_ < std::chrono::milliseconds(kFramePeriodMs))
        return;
    last_present_ = now;
    if (seamless_) {
        PresentWindows();
        return;
    }
    // The screen's image stays whole: only what changed is composed again, and shown.
    const Region damage = stack_.TakeDamage();
    if (damage.empty())
        return;
    ComposeScreen(stack_.LayersBottomFirst(), screen_.data(), options_.width, options_.height, options_.width * 4,
                  damage);
    presenter_->Present(screen_.data(), options_.width * 4, damage.Rects());
}

// Nothing composes the screen: each window shows what its program painted, in its host window.
void DesktopServer::PresentWindows()
{
    if (stack_.changes() != followed_) {
        followed_ = stack_.changes();
        presenter_->Follow(stack_, [this](std::uint32_t slot) { return PidOf(slot); });
    }
    stack_.TakeWindowDamage([this](const TopWindow& w, const Region& painted) {
        presenter_->PresentWindow(w, painted.Rects());
    });
}

std::uint32_t DesktopServer::PidOf(std::uint32_t slot)
{
    // The desktop's own windows are its process's.
    if (slot == kDesktopSlot)
        return static_cast<std::uint32_t>(::getpid());
    const ConnectionFromClient* client = clients_.Find(slot);
    return client ? static_cast<std::uint32_t>(client->pid()) : 0;
}

// As a display's change of resolution: the programs hear it from the stack, and the next frame
// shows the whole screen at its new size.
void DesktopServer::OnScreenSize(int cx, int cy)
{
    if (cx == options_.width && cy == options_.height)
        return;
    options_.width = cx;
    options_.height = cy;
    screen_.assign(static_cast<std::size_t>(cx) * cy * 4, 0);
    stack_.SetScreen(cx, cy);
    list_.SetScreen(cx, cy);
    FlushClients();
}

void DesktopServer::OnKey(std::uint16_t fs, std::uint8_t repeat, std::uint8_t scan, std::uint16_t ch, std::uint16_t vk)
{
    router_.Queue(InjectKey{0, 0, fs, repeat, scan, ch, vk}, 0);
    // A key from the display goes out before anything else is done.
    DrainSystemQueue();
    FlushClients();
}

void DesktopServer::OnPointer(std::uint16_t msg, std::int32_t x, std::int32_t y)
{
    router_.Queue(InjectPointer{0, 0, msg, x, y}, 0);
}

void DesktopServer::OnWheel(std::int32_t x, std::int32_t y, int notches) { router_.Wheel(x, y, notches); }

// What the session's window manager did goes out at once, as input does.
void DesktopServer::OnHostActivated(std::uint32_t hwnd)
{
    stack_.HostActivated(hwnd);
    FlushClients();
}

void DesktopServer::OnHostPlaced(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy)
{
    stack_.HostPlaced(hwnd, x, y, cx, cy);
    FlushClients();
}

void DesktopServer::OnHostShape(std::uint32_t hwnd, HostShape shape)
{
    stack_.HostShaped(hwnd, shape);
    FlushClients();
}

void DesktopServer::OnHostClose(std::uint32_t hwnd)
{
    stack_.HostClosed(hwnd);
    FlushClients();
}

void DesktopServer::OnHostOrder(const std::vector<std::uint32_t>& top_first) { stack_.HostOrder(top_first); }

// ---- Dispatch: a shape check, then one call to the role that owns the request ----

bool DesktopServer::OnMessage(ConnectionFromClient& client, ToDesktop& message, std::vector<UniqueFd>& fds,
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
            clients_.Send(client, Welcome{client.slot(), options_.width, options_.height});
            clients_.Send(client, HookChain{router_.HookInfos()});
            if (closing_until_)
                clients_.Send(client, Shutdown{});
        }
        return true;
    }
    Request request{client, fds, next_fd};
    return std::visit([&](auto& m) { return On(request, m); }, message);
}

// A message too large for a frame: handled as the message it holds, which carries no descriptor.
bool DesktopServer::On(Request& r, Bulk& m)
{
    if (r.next_fd >= r.fds.size())
        return false;
    std::string error;
    auto inner = OpenBulk<ToDesktop>(m, r.fds[r.next_fd++].get(), error);
    return inner && std::visit([&](auto& held) { return On(r, held); }, *inner);
}

// A second Hello.
bool DesktopServer::On(Request&, Hello&) { return false; }

// ---- Application messages: only a PM program sends them, and only about its own windows ----

bool DesktopServer::On(Request& r, TopCreate& m)
{
    if (!r.app() || SlotOf(m.hwnd) != r.slot() || stack_.Find(m.hwnd) || !ValidSize(m.x) || !ValidSize(m.y) ||
        !ValidSize(m.cx) || !ValidSize(m.cy) || m.popup > 1 || m.title.size() > kMaxTitle ||
        (m.owner && !OwnTop(r, m.owner)) || stack_.WindowsOf(r.slot()) >= kMaxWindowsPerProgram)
        return false;
    TopWindow w;
    w.hwnd = m.hwnd;
    w.slot = r.slot();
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
    stack_.Add(std::move(w));
    return true;
}

bool DesktopServer::On(Request& r, TopUpdate& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || !ValidSize(m.x) || !ValidSize(m.y) || !ValidSize(m.cx) || !ValidSize(m.cy) ||
        m.visible > 1 || m.raise > 1)
        return false;
    stack_.Update(m.hwnd, m.x, m.y, m.cx, m.cy, m.visible, m.raise);
    return true;
}

bool DesktopServer::On(Request& r, TopTitle& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.title.size() > kMaxTitle)
        return false;
    stack_.SetTitle(m.hwnd, std::move(m.title));
    return true;
}

bool DesktopServer::On(Request& r, TopDestroy& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd))
        return false;
    router_.ForgetWindow(m.hwnd);
    stack_.Destroy(m.hwnd);
    return true;
}

bool DesktopServer::On(Request& r, TopBuffer& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || r.next_fd >= r.fds.size())
        return false;
    std::string error;
    PixelMap map;
    if (!map.Map(std::move(r.fds[r.next_fd++]), m.width, m.height, m.stride, error))
        return false;
    stack_.SetPixels(m.hwnd, std::move(map));
    return true;
}

bool DesktopServer::On(Request& r, TopCommit& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd))
        return false;
    stack_.Commit(m.hwnd, Rect{m.x, m.y, m.cx, m.cy});
    return true;
}

bool DesktopServer::On(Request& r, protocol::SetFocus& m)
{
    if (!r.app() || (m.hwnd != 0 && (SlotOf(m.hwnd) != r.slot() || !OwnTop(r, m.top))))
        return false;
    stack_.ProgramFocused(r.slot(), m.hwnd, m.top);
    return true;
}

bool DesktopServer::On(Request& r, ChildDestroy& m)
{
    if (!r.app() || !OwnTop(r, m.top) || stack_.Find(m.hwnd) || SlotOf(m.hwnd) != r.slot())
        return false;
    stack_.ChildGone(m.top, m.hwnd);
    return true;
}

bool DesktopServer::On(Request& r, SetActive& m)
{
    if (!r.app() || !OwnTop(r, m.top))
        return false;
    stack_.ProgramActivates(m.top);
    return true;
}

bool DesktopServer::On(Request& r, TopState& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.enabled > 1 || (m.owner && !OwnTop(r, m.owner)))
        return false;
    stack_.SetState(m.hwnd, m.enabled, m.owner);
    return true;
}

bool DesktopServer::On(Request& r, SetSysModal& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.on > 1)
        return false;
    stack_.SetSystemModal(m.hwnd, m.on);
    return true;
}

bool DesktopServer::On(Request& r, protocol::SetCapture& m)
{
    if (!r.app() || (m.hwnd != 0 && (SlotOf(m.hwnd) != r.slot() || !OwnTop(r, m.top))))
        return false;
    router_.SetCapture(r.slot(), m.hwnd, m.top);
    return true;
}

bool DesktopServer::On(Request& r, TrackFrame& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.edges > 15 || m.min_cx < 0 || m.min_cy < 0 || !ValidSize(m.min_cx) ||
        !ValidSize(m.min_cy))
        return false;
    router_.TrackFrame(m);
    return true;
}

bool DesktopServer::On(Request& r, TopShape& m)
{
    if (!r.app() || !OwnTop(r, m.hwnd) || m.shape > static_cast<std::uint8_t>(HostShape::kMaximized))
        return false;
    stack_.SetShape(m.hwnd, static_cast<HostShape>(m.shape));
    return true;
}

bool DesktopServer::On(Request& r, protocol::SetPointer& m)
{
    if (!r.app() || m.shape < SPTR_ARROW || m.shape > SPTR_ICONWARNING)
        return false;
    if (presenter_)
        presenter_->SetPointerShape(m.shape);
    return true;
}

bool DesktopServer::On(Request& r, protocol::SetHook& m)
{
    if (!r.app() || !ValidModuleName(m.module) || !ValidEntryName(m.entry))
        return false;
    router_.SetHook(r.slot(), static_cast<std::uint32_t>(r.client.pid()), m.module, m.entry, m.req);
    return true;
}

bool DesktopServer::On(Request& r, protocol::ReleaseHook& m)
{
    if (!r.app() || !ValidModuleName(m.module) || !ValidEntryName(m.entry))
        return false;
    router_.ReleaseHook(r.slot(), m.module, m.entry);
    return true;
}

bool DesktopServer::On(Request& r, PostTo& m)
{
    if (!r.app())
        return false;
    if (SlotOf(m.hwnd) != r.slot())
        clients_.Send(SlotOf(m.hwnd), Posted{m.hwnd, m.msg, m.mp1, m.mp2});
    return true;
}

// Answers of a program to what a tool asked of it.
bool DesktopServer::On(Request& r, Tree& m) { return r.app() && tools_.Answer(r.slot(), m); }
bool DesktopServer::On(Request& r, Text& m) { return r.app() && tools_.Answer(r.slot(), m); }
bool DesktopServer::On(Request& r, Done& m) { return r.app() && tools_.Answer(r.slot(), m); }

// ---- Tool messages: any peer may look and inject ----

bool DesktopServer::On(Request& r, ListWindows& m)
{
    clients_.Answer(r.client, stack_.List(m.req, [&](std::uint32_t slot) { return PidOf(slot); }));
    return true;
}

bool DesktopServer::On(Request& r, QueryTree& m)
{
    if (m.without_contents > 1)
        return false;
    if (m.hwnd == SwitchList::kHwnd) {
        clients_.Answer(r.client, list_.Tree(m.req));
        return true;
    }
    tools_.Ask(r.slot(), m.hwnd, m.req, ToolRequests::Forward::Tree,
               [&](std::uint32_t req) { return DoQueryTree{req, m.hwnd, m.without_contents}; });
    return true;
}

bool DesktopServer::On(Request& r, QueryText& m)
{
    if (m.has_id > 1)
        return false;
    if (m.hwnd == SwitchList::kHwnd) {
        const bool found = list_.shown() && !m.has_id;
        clients_.Answer(r.client, Text{m.req, found ? kOk : kNotFound, found ? SwitchList::kTitle : ""});
        return true;
    }
    tools_.Ask(r.slot(), m.hwnd, m.req, ToolRequests::Forward::Text,
               [&](std::uint32_t req) { return DoQueryText{req, m.hwnd, m.id, m.has_id}; });
    return true;
}

bool DesktopServer::On(Request& r, MoveSize& m)
{
    if (!ValidSize(m.x) || !ValidSize(m.y) || !ValidSize(m.cx) || !ValidSize(m.cy))
        return false;
    tools_.Ask(r.slot(), m.hwnd, m.req, ToolRequests::Forward::SetPos,
               [&](std::uint32_t req) { return DoSetPos{req, m.hwnd, m.flags, m.x, m.y, m.cx, m.cy}; });
    return true;
}

bool DesktopServer::On(Request& r, ChooseMenu& m)
{
    if (m.path.empty()) {
        clients_.Answer(r.client, Done{m.req, kNotFound});
        return true;
    }
    tools_.Ask(r.slot(), m.hwnd, m.req, ToolRequests::Forward::Menu,
               [&](std::uint32_t req) { return DoChooseMenu{req, m.hwnd, std::move(m.path)}; });
    return true;
}

bool DesktopServer::On(Request& r, protocol::Close& m)
{
    tools_.Ask(r.slot(), m.hwnd, m.req, ToolRequests::Forward::SetPos,
               [&](std::uint32_t req) { return DoClose{req, m.hwnd}; });
    return true;
}

// Injected input joins the system queue behind real input, and travels the same road.
bool DesktopServer::On(Request& r, InjectKey& m)
{
    router_.Queue(m, r.slot());
    return true;
}

bool DesktopServer::On(Request& r, InjectPointer& m)
{
    // In range here, every sum of a point and a window's place stays far inside 32 bits.
    if (m.msg < WM_MOUSEFIRST || m.msg > WM_MOUSELAST || !ValidSize(m.x) || !ValidSize(m.y))
        return false;
    router_.Queue(m, r.slot());
    return true;
}

bool DesktopServer::On(Request& r, protocol::Activate& m)
{
    const std::uint8_t status = stack_.ActivateForTool(m.hwnd);
    if (m.req)
        clients_.Answer(r.client, Done{m.req, status});
    return true;
}

bool DesktopServer::On(Request& r, protocol::Screenshot& m)
{
    SendScreenshot(r.client, m.req);
    return true;
}

bool DesktopServer::On(Request& r, QueryHooks& m)
{
    clients_.Answer(r.client, Hooks{m.req, router_.HookInfos(), options_.host_keys});
    return true;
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
        clients_.Answer(client, Done{req, kRefused});
        return;
    }
    ComposeScreen(stack_.LayersBottomFirst(), static_cast<std::uint8_t*>(data), options_.width, options_.height, stride);
    ::munmap(data, size);
    clients_.Answer(client,
                  Image{req, static_cast<std::uint32_t>(options_.width), static_cast<std::uint32_t>(options_.height),
                        static_cast<std::uint32_t>(stride)},
                  std::move(fd));
}

// ---- The clipboard and the primary selection: any peer sets and reads them ----

bool DesktopServer::On(Request& r, SetClipboard& m)
{
    if (m.selection > kPrimary)
        return false;
    std::uint8_t status = kOk;
    if (m.text.size() > kMaxClipboard)
        status = kTooLarge;
    else if (m.text.find('\0') != std::string::npos)
        status = kRefused;
    else
        clipboards_.Set(static_cast<Selection>(m.selection), std::move(m.text));
    if (m.req)
        clients_.Answer(r.client, Done{m.req, status});
    return true;
}

bool DesktopServer::On(Request& r, QueryClipboard& m)
{
    if (m.selection > kPrimary)
        return false;
    clipboards_.Query(static_cast<Selection>(m.selection), r.slot(), m.req);
    return true;
}

} // namespace pm::desktop
