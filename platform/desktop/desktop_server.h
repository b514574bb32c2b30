// The desktop: owns the screen, the z-order, activation, focus and pointer, the system queue and
// the system hook chain, and serves its clients over one socket.
#pragma once

#include "compositor.h"
#include "connection_from_client.h"
#include "pixel_map.h"
#include "presenter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
};

class DesktopServer : public InputSink {
public:
    explicit DesktopServer(DesktopOptions options);
    ~DesktopServer() override;

    // Takes the desktop's lock and listens; false with error set when another desktop holds the
    // socket or the socket cannot be made.
    bool Listen(std::string& error);
    void SetPresenter(std::unique_ptr<Presenter> presenter) { presenter_ = std::move(presenter); }
    // Serves until OnQuit, a termination signal's flag, or the linger time after the last client.
    void Run(const volatile int* stop_flag);

    void OnKey(std::uint16_t fs, std::uint8_t repeat, std::uint8_t scan, std::uint16_t ch, std::uint16_t vk) override;
    void OnPointer(std::uint16_t msg, std::int32_t x, std::int32_t y) override;
    void OnQuit() override { quit_ = true; }

private:
    struct TopWindow {
        std::uint32_t hwnd = 0, slot = 0, style = 0;
        std::string class_name, title;
        std::int32_t x = 0, y = 0, cx = 0, cy = 0;
        bool visible = false;
        bool enabled = true;
        bool popup = false;     // a pull-down menu or a list: never takes activation
        std::uint32_t owner = 0; // a top-level window of the same client, kept below this one
        std::uint32_t focus_within = 0; // the window of this one that last had the focus
        PixelMap pixels;
    };
    struct Hook {
        std::uint32_t id, slot, pid;
        std::string module, entry;
    };
    enum class Forward { Tree, Text, SetPos, Menu };
    struct Pending {
        std::uint32_t tool_slot, tool_req, app_slot;
        Forward kind;
    };
    // An input event waiting in the system queue: a key for the focus window, or a pointer event.
    struct SystemEvent {
        protocol::Message event; // InjectKey or InjectPointer
        std::uint32_t from_slot; // 0: the presenter
    };

    // The client whose message is being handled, and the descriptors of its packet.
    struct Request {
        ConnectionFromClient& client;
        std::vector<UniqueFd>& fds;
        std::size_t& next_fd;
        bool app() const { return client.kind() == protocol::PeerKind::App; }
    };

    // One handler per message; false when the client broke the protocol and must go.
    template <class T> bool On(Request& r, T& m);
    bool On(Request& r, protocol::Bulk& m);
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

    TopWindow* OwnTop(const Request& r, std::uint32_t hwnd);
    ConnectionFromClient* OwnerApp(std::uint32_t hwnd);
    std::optional<Pending> TakePending(Request& r, std::uint32_t req, std::uint8_t status, Forward kind);
    template <class Answer> bool ForwardAnswer(Request& r, Answer& m, Forward kind);
    // Forwards a tool's request to the program that owns hwnd, within the tool's limit of waiting
    // answers; ask makes the request under the desktop's own number.
    bool AskOwner(Request& r, std::uint32_t hwnd, std::uint32_t tool_req, Forward kind,
                  const std::function<protocol::Message(std::uint32_t req)>& ask);
    static protocol::Message StatusAnswer(Forward kind, std::uint32_t req, std::uint8_t status);
    void Accept();
    void ReadFrom(ConnectionFromClient& client);
    // False when the client misbehaved and must go.
    bool Handle(ConnectionFromClient& client, protocol::Message& message, std::vector<UniqueFd>& fds,
                std::size_t& next_fd);
    void Drop(std::uint32_t slot, const char* why);
    // A program that went may have been killed holding named objects of the runtime directory,
    // which no one else can take away: once the process has ended, whatever it held alone goes.
    void RemoveWhatItLeft(pid_t pid);
    void RemoveStaleObjects();
    void DrainSystemQueue();
    // Reads the display's input and forwards it at once.
    void PumpDisplay();
    void FlushClients();
    int WaitTimeoutMs() const;
    void RouteKey(const protocol::InjectKey& key, std::uint32_t from_slot);
    void RoutePointer(const protocol::InjectPointer& pointer, std::uint32_t from_slot);
    // Owners: the owner chain of each window ends, and owned windows stay above their owners.
    bool ValidOwner(std::uint32_t hwnd, std::uint32_t owner) const;
    bool IsOwnedBy(std::uint32_t hwnd, std::uint32_t owner) const;
    std::uint32_t TopmostEnabledOwned(std::uint32_t owner, bool popups) const;
    std::uint32_t ActivationTarget(std::uint32_t hwnd) const;
    void KeepOwnedAbove();
    // The system-modal window that holds the input (0: none), whether top may take input meanwhile
    // (it is that window or owned by it), and the top-level window that holds hwnd (0: unknown).
    std::uint32_t SystemModal() const;
    bool TakesInput(std::uint32_t top) const;
    std::uint32_t TopHolding(std::uint32_t hwnd) const;
    void KeepSystemModalOnTop();
    void ForgetWindow(std::uint32_t hwnd);
    // Frames: a place from the cascade for a new frame with FS_SHELLPOSITION, and the frame that
    // follows the pointer while it is moved or sized.
    void PlaceByShell(TopWindow& w);
    void FollowPointer(std::int32_t x, std::int32_t y);
    void PlaceTop(TopWindow& w, std::uint8_t reason, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy);

    void SwitchActive(std::uint32_t top);
    void Activate(std::uint32_t top);
    void ActivateNext(std::uint32_t preferred);
    void MoveFocus(std::uint32_t hwnd, std::uint32_t notify_except_slot);
    // Brings the window to the top with the windows it owns above it.
    void Raise(std::uint32_t top);
    void BroadcastHooks();
    void SendHookChain();
    void Send(ConnectionFromClient& client, const protocol::Message& message, UniqueFd fd = {});
    void Reply(std::uint32_t slot, const protocol::Message& message, UniqueFd fd = {});
    void LimitTotalBacklog();
    void SendScreenshot(ConnectionFromClient& client, std::uint32_t req);
    std::vector<Layer> LayersBottomFirst() const;
    std::uint32_t TopAt(std::int32_t x, std::int32_t y) const;
    std::vector<protocol::HookInfo> HookInfos() const;
    std::size_t AppCount() const;
    void Present();

    DesktopOptions options_;
    UniqueFd lock_fd_, listen_fd_, epoll_fd_;
    // Held free for the moment the process runs out of descriptors: see Accept.
    UniqueFd reserve_fd_;
    bool listener_paused_ = false;
    std::unique_ptr<Presenter> presenter_;
    std::map<std::uint32_t, std::unique_ptr<ConnectionFromClient>> clients_; // by slot
    std::map<int, std::uint32_t> slot_of_fd_;
    // Programs that went, until their process has ended: by the descriptor of the process.
    struct Ending {
        UniqueFd process;
        pid_t pid;
    };
    std::map<int, Ending> ending_;
    std::uint32_t next_slot_ = 1;
    std::map<std::uint32_t, TopWindow> windows_;
    std::vector<std::uint32_t> zorder_; // top first
    std::uint32_t active_ = 0, focus_ = 0;
    std::vector<std::uint32_t> sys_modal_; // system-modal windows, the latest last
    std::int32_t pointer_x_ = 0, pointer_y_ = 0;
    std::uint32_t grab_ = 0; // the window that holds the pointer while a button is down
    int buttons_down_ = 0;
    // A window that took the pointer explicitly (WinSetCapture), and its top-level window.
    struct Capture {
        std::uint32_t hwnd = 0, top = 0;
    } capture_;
    // The last press of the first button on a top-level window, and the window's place then: a
    // move or size that its program asks for starts from there.
    struct Press {
        std::uint32_t top = 0;
        std::int32_t x = 0, y = 0;
        std::int32_t wx = 0, wy = 0, wcx = 0, wcy = 0;
        bool released = false, tracked = false;
    } press_;
    struct Track {
        std::uint32_t hwnd = 0;
        std::uint8_t edges = 0;
        std::int32_t min_cx = 0, min_cy = 0;
    } track_;
    int shell_places_ = 0; // frames placed by the cascade so far
    std::vector<Hook> hooks_; // first called first
    std::uint32_t next_hook_id_ = 1;
    bool hooks_changed_ = false;
    std::vector<std::pair<std::uint32_t, protocol::Done>> hook_answers_; // sent after the chain
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t next_req_ = 1;
    std::deque<SystemEvent> system_queue_;
    std::string clipboard_; // at most kMaxClipboard bytes, no zero byte
    std::chrono::steady_clock::time_point start_time_;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
    std::vector<std::uint8_t> receive_buffer_;
    std::vector<std::uint8_t> screen_;
    bool screen_dirty_ = true;
    std::chrono::steady_clock::time_point last_present_{};
    bool quit_ = false;
};

} // namespace pm::desktop
