// The desktop: runs the loop, shows the screen through the presenter, and hands each request of a
// client to the role that owns it: the window stack, input routing, the tool requests or the
// clients themselves.
#pragma once

#include "clients.h"
#include "clipboards.h"
#include "input_router.h"
#include "outbox.h"
#include "presenter.h"
#include "switch_list.h"
#include "tool_requests.h"
#include "window_stack.h"
#include "x_session_keys.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pm::desktop {

struct DesktopOptions {
    std::string socket_path;
    int width = 1024, height = 768;
    // Ends this long after its last PM client leaves (a desktop that a client started on its own).
    std::optional<std::chrono::milliseconds> linger;
    // How long a closing desktop waits for its programs to end.
    std::chrono::milliseconds grace{10000};
    // Which keys of the session's other programs the system input hooks hear (pmdesk --host-keys).
    protocol::HostKeys host_keys = protocol::kHostKeysKeys;
};

class DesktopServer : public InputSink, private ClientEvents, private Outbox {
public:
    explicit DesktopServer(DesktopOptions options);
    ~DesktopServer() override;

    // Takes the desktop's lock and listens; false with error set when another desktop holds the
    // socket or the socket cannot be made.
    bool Listen(std::string& error) { return clients_.Listen(error); }
    // A seamless presenter shows each top-level window in a host window of its own, which the
    // session's window manager moves, stacks and activates; the screen itself is composed only
    // for a screenshot.
    void SetPresenter(std::unique_ptr<Presenter> presenter);
    // The session's X selections become the desktop's clipboard and primary selection.
    void SetSessionSelections(std::unique_ptr<XSelections> selections) { clipboards_.SetSession(std::move(selections)); }
    // The session's keys go to the system input hooks while any is set; scale: window pixels per
    // screen pixel, for the pointer's place.
    void SetSessionKeys(std::unique_ptr<XSessionKeys> keys, int scale)
    {
        session_keys_ = std::move(keys);
        session_scale_ = scale;
    }
    // Serves until it has closed (see Close), asked by the presenter's OnQuit or by each byte that
    // arrives on close_requests (-1: none), or until the linger time after the last client.
    void Run(int close_requests);

    void OnKey(std::uint16_t fs, std::uint8_t repeat, std::uint8_t scan, std::uint16_t ch, std::uint16_t vk) override;
    void OnPointer(std::uint16_t msg, std::int32_t x, std::int32_t y) override;
    void OnWheel(std::int32_t x, std::int32_t y, int notches) override;
    void OnQuit() override { Close(); }
    void OnScreenSize(int cx, int cy) override;
    void OnHostActivated(std::uint32_t hwnd) override;
    void OnHostPlaced(std::uint32_t hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy) override;
    void OnHostShape(std::uint32_t hwnd, HostShape shape) override;
    void OnHostClose(std::uint32_t hwnd) override;
    void OnHostOrder(const std::vector<std::uint32_t>& top_first) override;

private:
    // The client whose message is being handled, and the descriptors of its packet.
    struct Request {
        ConnectionFromClient& client;
        std::vector<UniqueFd>& fds;
        std::size_t& next_fd;
        bool app() const { return client.kind() == protocol::PeerKind::App; }
        std::uint32_t slot() const { return client.slot(); }
    };

    // ClientEvents
    bool OnMessage(ConnectionFromClient& client, protocol::ToDesktop& message, std::vector<UniqueFd>& fds,
                   std::size_t& next_fd) override;
    void OnDropped(std::uint32_t slot) override;
    // Outbox
    void Post(std::uint32_t slot, const protocol::ToProgram& message) override { clients_.Send(slot, message); }
    void PostToEveryProgram(const protocol::ToProgram& message) override { clients_.SendToEveryProgram(message); }
    bool PostForTool(std::uint32_t slot, const protocol::ToProgram& message) override
    {
        return clients_.SendWithin(slot, message, kMaxBacklogBytes / 2);
    }
    void Answer(std::uint32_t slot, const protocol::ToTool& answer) override { clients_.Answer(slot, answer); }
    bool IsProgram(std::uint32_t slot) const override { return clients_.IsProgram(slot); }

    // One handler per message that comes to the desktop; false when the client broke the protocol
    // and must go.
    bool On(Request& r, protocol::Bulk& m);
    bool On(Request& r, protocol::Hello& m);
    bool On(Request& r, protocol::TopCreate& m);
    bool On(Request& r, protocol::TopUpdate& m);
    bool On(Request& r, protocol::TopTitle& m);
    bool On(Request& r, protocol::TopDestroy& m);
    bool On(Request& r, protocol::TopBuffer& m);
    bool On(Request& r, protocol::TopCommit& m);
    bool On(Request& r, protocol::SetFocus& m);
    bool On(Request& r, protocol::ChildDestroy& m);
    bool On(Request& r, protocol::SetActive& m);
    bool On(Request& r, protocol::TopState& m);
    bool On(Request& r, protocol::SetSysModal& m);
    bool On(Request& r, protocol::SetCapture& m);
    bool On(Request& r, protocol::TrackFrame& m);
    bool On(Request& r, protocol::TopShape& m);
    bool On(Request& r, protocol::SetPointer& m);
    bool On(Request& r, protocol::SetHook& m);
    bool On(Request& r, protocol::ReleaseHook& m);
    bool On(Request& r, protocol::PostTo& m);
    bool On(Request& r, protocol::Tree& m);
    bool On(Request& r, protocol::Text& m);
    bool On(Request& r, protocol::Done& m);
    bool On(Request& r, protocol::ListWindows& m);
    bool On(Request& r, protocol::QueryTree& m);
    bool On(Request& r, protocol::QueryText& m);
    bool On(Request& r, protocol::MoveSize& m);
    bool On(Request& r, protocol::ChooseMenu& m);
    bool On(Request& r, protocol::InjectKey& m);
    bool On(Request& r, protocol::InjectPointer& m);
    bool On(Request& r, protocol::Activate& m);
    bool On(Request& r, protocol::Screenshot& m);
    bool On(Request& r, protocol::Close& m);
    bool On(Request& r, protocol::QueryHooks& m);
    bool On(Request& r, protocol::SetClipboard& m);
    bool On(Request& r, protocol::QueryClipboard& m);

    // The top-level window hwnd when the requesting program made it.
    const TopWindow* OwnTop(const Request& r, std::uint32_t hwnd) const { return stack_.FindOwn(r.slot(), hwnd); }
    // The desktop closes as the platform shuts down: every program is told to quit, and the desktop
    // ends once none is left, or when the grace period is over, or when asked again.
    void Close();
    // Whether a closing desktop is done: no program left, or the grace period over.
    bool Closed();
    // Reads the display's input and forwards it at once.
    void PumpDisplay();
    void DrainSystemQueue();
    void FlushClients();
    int WaitTimeoutMs();
    void SendScreenshot(ConnectionFromClient& client, std::uint32_t req);
    void Present();
    // The host windows follow the stack, and each shows its own damage.
    void PresentWindows();
    // Whether anything waits to be shown at the next frame.
    bool Pending() const;
    std::uint32_t PidOf(std::uint32_t slot);
    void ReadSessionKeys();

    DesktopOptions options_;
    std::unique_ptr<Presenter> presenter_;
    Clients clients_;
    WindowStack stack_;
    SwitchList list_;
    InputRouter router_;
    ToolRequests tools_;
    Clipboards clipboards_;
    std::unique_ptr<XSessionKeys> session_keys_;
    int session_scale_ = 1;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
    std::vector<std::uint8_t> screen_;
    std::chrono::steady_clock::time_point last_present_{};
    bool seamless_ = false;
    std::uint64_t followed_ = 0; // the stack's changes() that the host windows last followed
    std::optional<std::chrono::steady_clock::time_point> closing_until_; // set once the desktop closes
    bool ended_ = false;
};

} // namespace pm::desktop
