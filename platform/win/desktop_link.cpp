#include "desktop_link.h"

#include "activation.h"
#include "connection_to_desktop.h"
#include "focus.h"
#include "input_hooks.h"
#include "packet_socket.h"
#include "pointer_input.h"
#include "system_values.h"
#include "window_registry.h"

#include <pm/win.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace pm::win {
namespace {

using namespace protocol;

// The connection is read by whichever thread gets there: a thread with windows that waits for its
// messages watches it itself (so that its input reaches it with one wake-up, not two), and the
// reader thread reads when none of them waits. One thread at a time reads and handles, in the
// order the desktop sent. Each watcher registers the socket with EPOLLEXCLUSIVE ahead of the
// reader's registration: the kernel wakes the first registration whose thread sleeps, so the
// reader wakes only when no watcher sleeps. Were it to wake both, the read lock keeps the order.
struct Link {
    std::mutex connect_mutex; // one connector at a time
    std::mutex send_mutex;
    // Taken to read and handle the desktop's messages, and to replace the connection (with the
    // send lock inside it); every reader checks the generation it registered for under it.
    std::mutex read_mutex;
    std::unique_ptr<ConnectionToDesktop> connection;
    UniqueFd reader_epoll;
    std::string dropped_because; // why the desktop dropped this process, when it said so
    // The connection's number while it can be watched, 0 when there is none or it has closed.
    std::atomic<std::uint64_t> watchable{0};
    std::uint64_t generation = 0;
    std::thread reader;
    std::atomic<bool> reader_done{false}; // the desktop went away: the next anchor block connects anew
    std::atomic<bool> ending{false}; // the program ends: queues made from now on are told to quit
    std::atomic<bool> closing{false}; // this process ends the connection itself
    std::string path;                 // the desktop's socket, for the message when it goes
    // The desktop's answers to this process's own requests, by request number.
    std::mutex answers_mutex;
    std::condition_variable answered;
    std::map<std::uint32_t, std::optional<Message>> answers;
    std::uint32_t next_req = 1;
};

Link& TheLink()
{
    alignas(Link) static unsigned char storage[sizeof(Link)];
    static Link* link = ::new (storage) Link();
    return *link;
}

// pmdesk beside this library: <prefix>/lib/libpmwin.so -> <prefix>/bin/pmdesk when installed,
// <build>/lib -> <build>/bin in the build tree; never one of another installation.
std::string DesktopProgram()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&DesktopProgram), &info) || !info.dli_fname)
        return {};
    const auto folder = std::filesystem::path(info.dli_fname).parent_path();
    for (const char* relative : {PM_BINDIR_FROM_LIBDIR, PM_BUILD_BINDIR_FROM_LIBDIR}) {
        auto candidate = folder / relative / "pmdesk";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// Starts pmdesk --auto detached from this process (in a session of its own, not our child), so
// that it outlives us and never waits as our zombie.
bool StartDesktop()
{
    const std::string program = DesktopProgram();
    if (program.empty())
        return false;
    const char* argv[] = {program.c_str(), "--auto", nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::close_range(3, ~0u, 0);
            ::execv(argv[0], const_cast<char* const*>(argv));
        }
        ::_exit(0);
    }
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Nothing when no desktop answers there; `foreign` is set when one of another user does.
std::unique_ptr<ConnectionToDesktop> Connect(const std::string& path, bool& foreign)
{
    std::string error;
    auto c = std::make_unique<ConnectionToDesktop>(path, PeerKind::App, error);
    if (c->foreign()) {
        std::fprintf(stderr, "pm: %s.\n", error.c_str());
        foreign = true;
    }
    return c->is_open() ? std::move(c) : nullptr;
}

void Deliver(const QMSG& qmsg)
{
    if (auto queue = Registry().QueueOf(qmsg.hwnd))
        queue->PushInput(qmsg);
}

// Runs work on the thread that owns hwnd, without waiting for it.
bool RunOnOwner(HWND hwnd, std::function<void()> task)
{
    auto queue = Registry().QueueOf(hwnd);
    if (!queue)
        return false;
    auto message = std::make_shared<SentMessage>();
    message->SetTask(std::move(task));
    return queue->PushSent(std::move(message));
}

// Adds hwnd and its descendants to nodes, and to edits the nodes whose text is their control's.
void AppendTree(const WindowTree& tree, HWND hwnd, std::vector<TreeNode>& nodes, std::vector<std::size_t>& edits)
{
    auto w = tree.Find(hwnd);
    if (!w)
        return;
    const std::uint8_t check = w->hooks.tree_check_state ? w->hooks.tree_check_state(*w) : 0xFF;
    if (w->hooks.whole_text)
        edits.push_back(nodes.size());
    nodes.push_back(TreeNode{w->hwnd, w->parent, w->style, w->class_name, w->id, w->x, w->y, w->cx, w->cy,
                             static_cast<std::uint8_t>((w->style & WS_VISIBLE) != 0),
                             static_cast<std::uint8_t>((w->style & WS_DISABLED) == 0), check, w->text});
    for (HWND child : w->children)
        AppendTree(tree, child, nodes, edits);
}

// The whole text of a window, as its procedure gives it, an edit control's whole content; nothing
// when it is larger than any message. The platform's query carries at most 64 KiB less one byte; a
// longer text is the window's own, kept whole by the default procedure.
std::optional<std::string> WholeText(HWND hwnd)
{
    const auto whole_text = HooksOf(hwnd).whole_text;
    if (auto content = whole_text ? whole_text(hwnd) : std::nullopt) {
        if (content->size() > kMaxBulk)
            return std::nullopt;
        return content;
    }
    WNDPARAMS length{WPM_CCHTEXT, 0, nullptr};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &length, nullptr))
        return std::string();
    if (length.cchText == 0xFFFF)
        return Registry().Read([&](const WindowTree& tree) -> std::optional<std::string> {
            auto w = tree.Find(hwnd);
            if (w && w->text.size() > kMaxBulk)
                return std::nullopt;
            return w ? w->text : std::string();
        });
    std::string text(length.cchText + 1u, '\0');
    WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, static_cast<USHORT>(text.size()), text.data()};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr))
        return std::string();
    text.resize(std::min<std::size_t>(wp.cchText, length.cchText));
    return text;
}

// The menus of hwnd answer: its own class's when it is a menu, else its FID_MENU's or FID_SYSMENU's.
MenuChoice ChooseMenuByTexts(HWND hwnd, const std::vector<std::string>& texts)
{
    for (const HWND menu : {hwnd, WinWindowFromID(hwnd, FID_MENU), WinWindowFromID(hwnd, FID_SYSMENU)})
        if (const auto choose = HooksOf(menu).choose_by_texts)
            return choose(hwnd, texts);
    return MenuChoice::kMissing;
}

// An answer goes whole, or as its status alone when it is larger than the largest message.
template <class Answer> void SendAnswer(Answer answer)
{
    if (!SendToDesktop(answer)) {
        answer = Answer{answer.req, kTooLarge, {}};
        SendToDesktop(answer);
    }
}

// A tree's edit controls keep their text in the control, not in the window: each one's whole text
// is asked on its own thread, one thread after the other, and the tree goes when all have answered.
// The other windows' texts are the registry's, read at once, so that a tree without an edit
// control is answered even while its program is busy.
void AnswerTree(std::shared_ptr<Tree> reply, std::vector<std::size_t> edits)
{
    while (!edits.empty()) {
        const HWND first = reply->nodes[edits.front()].hwnd;
        const auto queue = Registry().QueueOf(first);
        if (queue && RunOnOwner(first, [reply, edits, queue]() mutable {
                std::vector<std::size_t> others;
                for (const std::size_t i : edits) {
                    TreeNode& node = reply->nodes[i];
                    if (Registry().QueueOf(node.hwnd) != queue) {
                        others.push_back(i);
                        continue;
                    }
                    auto text = WholeText(node.hwnd);
                    if (!text) {
                        *reply = Tree{reply->req, kTooLarge, {}};
                        others.clear();
                        break;
                    }
                    node.text = std::move(*text);
                }
                AnswerTree(std::move(reply), std::move(others));
            }))
            return;
        // Gone meanwhile: the tree says what the registry said.
        edits.erase(edits.begin());
    }
    SendAnswer(std::move(*reply));
}

// Set while this thread reads and handles the desktop's messages, under the read lock.
thread_local bool t_reading = false;

// Every message queue of the process leaves its loop, and so does each one made from now on.
void TellEveryQueueToQuit()
{
    TheLink().ending.store(true);
    QMSG quit{};
    quit.msg = WM_QUIT;
    for (const auto& queue : Registry().Queues())
        queue->Post(quit);
}

void HandleEvent(Received& received)
{
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, HookChain>) {
                UpdateHookChain(m.hooks);
            } else if constexpr (std::is_same_v<T, Input>) {
                QMSG q{};
                q.hwnd = m.hwnd;
                q.msg = m.msg;
                q.mp1 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp1));
                q.mp2 = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp2));
                q.time = m.time;
                q.ptl = POINTL{m.x, m.y};
                if (m.msg >= WM_MOUSEFIRST && m.msg <= WM_MOUSELAST && !RoutePointer(m.hwnd, m.msg, m.x, m.y, m.time, q))
                    return;
                Deliver(q);
            } else if constexpr (std::is_same_v<T, FocusChange>) {
                if (FocusMovedByDesktop(m.hwnd, m.gained))
                    RunOnOwner(m.hwnd, [m] {
                        WinSendMsg(m.hwnd, WM_SETFOCUS, MPFROMHWND(m.other), MPFROMSHORT(m.gained));
                    });
            } else if constexpr (std::is_same_v<T, CaptureLost>) {
                CaptureLostByDesktop(m.hwnd);
            } else if constexpr (std::is_same_v<T, ActiveChange>) {
                ActiveChangedByDesktop(m.top, m.active);
                RunOnOwner(m.top, [m] { WinSendMsg(m.top, WM_ACTIVATE, MPFROMSHORT(m.active), MPFROMHWND(m.top)); });
            } else if constexpr (std::is_same_v<T, DoSetPos>) {
                const bool queued = RunOnOwner(m.hwnd, [m] {
                    const BOOL ok = WinSetWindowPos(m.hwnd, 0, static_cast<SHORT>(m.x), static_cast<SHORT>(m.y),
                                                    static_cast<SHORT>(m.cx), static_cast<SHORT>(m.cy),
                                                    m.flags & (SWP_MOVE | SWP_SIZE));
                    SendToDesktop(Done{m.req, static_cast<std::uint8_t>(ok ? kOk : kNotFound)});
                });
                if (!queued)
                    SendToDesktop(Done{m.req, kNotFound});
            } else if constexpr (std::is_same_v<T, DoQueryTree>) {
                auto reply = std::make_shared<Tree>(Tree{m.req, kOk, {}});
                std::vector<std::size_t> edits;
                Registry().Read([&](const WindowTree& tree) { AppendTree(tree, m.hwnd, reply->nodes, edits); });
                if (reply->nodes.empty())
                    reply->status = kNotFound;
                AnswerTree(std::move(reply), std::move(edits));
            } else if constexpr (std::is_same_v<T, PlaceTop>) {
                RunOnOwner(m.hwnd, [m] {
                    // A frame that its program placed first keeps that place.
                    const bool apply = m.reason == PlaceTop::kTrack || Registry().Edit([&](WindowTree& tree) {
                        auto w = tree.Find(m.hwnd);
                        return w && std::exchange(w->awaits_shell_place, false);
                    });
                    if (apply)
                        WinSetWindowPos(m.hwnd, 0, static_cast<SHORT>(m.x), static_cast<SHORT>(m.y),
                                        static_cast<SHORT>(m.cx), static_cast<SHORT>(m.cy), SWP_MOVE | SWP_SIZE);
                });
            } else if constexpr (std::is_same_v<T, SwitchedTo>) {
                RunOnOwner(m.hwnd, [m] {
                    const bool minimized = Registry().Read([&](const WindowTree& tree) {
                        auto w = tree.Find(m.hwnd);
                        return w && w->class_name == ClassKey(WC_FRAME) && (w->style & WS_MINIMIZED);
                    });
                    if (minimized)
                        WinSendMsg(m.hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_RESTORE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
                });
            } else if constexpr (std::is_same_v<T, DoClose>) {
                const bool queued = RunOnOwner(m.hwnd, [m] {
                    const bool frame = Registry().Read([&](const WindowTree& tree) {
                        auto w = tree.Find(m.hwnd);
                        return w && w->hooks.frame;
                    });
                    if (frame)
                        WinPostMsg(m.hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
                    SendToDesktop(Done{m.req, static_cast<std::uint8_t>(frame ? kOk : kRefused)});
                });
                if (!queued)
                    SendToDesktop(Done{m.req, kNotFound});
            } else if constexpr (std::is_same_v<T, DoQueryText>) {
                HWND target = m.hwnd;
                if (m.has_id)
                    target = Registry().Read([&](const WindowTree& tree) -> HWND {
                        for (auto& [hwnd, w] : tree.windows())
                            if (w->id == m.id && hwnd != m.hwnd && tree.IsDescendant(hwnd, m.hwnd))
                                return hwnd;
                        return 0;
                    });
                const bool queued = target && RunOnOwner(target, [req = m.req, target] {
                    auto text = WholeText(target);
                    if (!text)
                        SendToDesktop(Text{req, kTooLarge, {}});
                    else
                        SendAnswer(Text{req, kOk, std::move(*text)});
                });
                if (!queued)
                    SendToDesktop(Text{m.req, kNotFound, {}});
            } else if constexpr (std::is_same_v<T, DoChooseMenu>) {
                std::vector<std::string> texts;
                for (auto& item : m.path)
                    texts.push_back(std::move(item.text));
                const bool queued = RunOnOwner(m.hwnd, [req = m.req, hwnd = m.hwnd, texts = std::move(texts)] {
                    const auto choice = ChooseMenuByTexts(hwnd, texts);
                    SendToDesktop(Done{req, static_cast<std::uint8_t>(choice == MenuChoice::kChosen    ? kOk
                                                                      : choice == MenuChoice::kDisabled ? kRefused
                                                                                                        : kNotFound)});
                });
                if (!queued)
                    SendToDesktop(Done{m.req, kNotFound});
            } else if constexpr (std::is_same_v<T, Refused>) {
                TheLink().dropped_because = m.reason;
            } else if constexpr (std::is_same_v<T, Done> || std::is_same_v<T, Text>) {
                Link& link = TheLink();
                std::lock_guard lock(link.answers_mutex);
                if (auto it = link.answers.find(m.req); it != link.answers.end()) {
                    it->second = std::move(m);
                    link.answered.notify_all();
                }
            } else if constexpr (std::is_same_v<T, Shutdown>) {
                TellEveryQueueToQuit();
            } else if constexpr (std::is_same_v<T, Posted>) {
                WinPostMsg(m.hwnd, m.msg, reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp1)),
                           reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(m.mp2)));
            }
        },
        received.message);
}

// Set once this process lost its desktop (it ended, or dropped this process): the process then
// ends with kDesktopLostStatus instead of 0. Never cleared: windows lost stay lost.
std::atomic<bool> g_desktop_lost{false};

// Handles every message that has arrived; false once the connection has closed, which is then no
// longer watched. Under the read lock.
bool DrainLocked(ConnectionToDesktop& connection)
{
    t_reading = true;
    while (auto received = connection.Receive(0))
        HandleEvent(*received);
    t_reading = false;
    if (!connection.closed())
        return true;
    TheLink().watchable.store(0, std::memory_order_release);
    return false;
}

void ReadDesktop(ConnectionToDesktop* connection, int epoll_fd)
{
    Link& link = TheLink();
    // What came in the welcome's packet is handled before the first wait: no packet wakes anyone
    // for it.
    for (;;) {
        {
            std::lock_guard lock(link.read_mutex);
            if (!DrainLocked(*connection))
                break;
        }
        epoll_event event;
        if (::epoll_wait(epoll_fd, &event, 1, -1) < 0 && errno != EINTR)
            break;
    }
    // The desktop is gone: the hooks it announced are gone with it.
    UpdateHookChain({});
    {
        std::lock_guard lock(link.answers_mutex);
        link.reader_done.store(true);
        link.answered.notify_all();
    }
    if (link.closing.load())
        return;
    std::string error, dropped;
    {
        std::lock_guard lock(link.read_mutex);
        error = connection->error();
        dropped = link.dropped_because;
    }
    // A desktop that ended, dropped this process or sends what it cannot read would leave it deaf:
    // its windows gone, its keys lost. It ends instead, the way a program ends, through its
    // message loops, and its exit status says so.
    if (!error.empty())
        std::fprintf(stderr, "pm: the connection to the desktop broke (%s); the program ends.\n", error.c_str());
    else if (!dropped.empty())
        std::fprintf(stderr, "pm: the connection to the desktop broke (the desktop disconnected this program: %s); "
                             "the program ends.\n", dropped.c_str());
    else
        std::fprintf(stderr, "pm: the desktop at %s has ended; the program ends.\n", link.path.c_str());
    g_desktop_lost.store(true);
    connection->Shutdown();
    TellEveryQueueToQuit();
}

// Adds the socket to an epoll set, exclusive where the kernel allows it (elsewhere every watcher
// wakes, and the read lock keeps the order).
bool WatchReadable(int epoll, int socket, std::uint64_t data)
{
    epoll_event readable{};
    readable.events = EPOLLIN | EPOLLEXCLUSIVE;
    readable.data.u64 = data;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &readable) == 0)
        return true;
    readable.events = EPOLLIN;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &readable) == 0;
}

// What a thread that watches the connection keeps: its epoll set (its queue's wake descriptor and
// the socket), for which connection and which queue.
struct Watch {
    UniqueFd epoll;
    std::uint64_t generation = 0;
    std::shared_ptr<WakeSignal> signal;
    bool failed = false; // for this generation and signal: the thread waits as if it had no windows
};

thread_local Watch t_watch;

// The calling thread's epoll set for the current connection, made on first need; -1 when there is
// nothing to watch.
int PrepareWatch(const std::shared_ptr<WakeSignal>& signal)
{
    Link& link = TheLink();
    Watch& w = t_watch;
    const std::uint64_t generation = link.watchable.load(std::memory_order_acquire);
    if (generation == 0)
        return -1;
    if (w.generation == generation && w.signal == signal)
        return w.failed ? -1 : w.epoll.get();
    w.epoll.reset();
    w.generation = generation;
    w.signal = signal;
    w.failed = true;
    std::lock_guard lock(link.read_mutex);
    if (link.watchable.load(std::memory_order_acquire) != generation || !link.connection)
        return -1;
    const int socket = link.connection->fd();
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    const int wake_fd = signal->WakeFd();
    if (!epoll || wake_fd < 0)
        return -1;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WakeSignal::kWakeData;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake_fd, &wake) != 0 || !WatchReadable(epoll.get(), socket, 1))
        return -1;
    // The reader's registration moves behind this one. Between the two calls nobody may be woken
    // for a packet; the new registration then finds it readable and wakes the reader.
    ::epoll_ctl(link.reader_epoll.get(), EPOLL_CTL_DEL, socket, nullptr);
    WatchReadable(link.reader_epoll.get(), socket, 0);
    w.epoll = std::move(epoll);
    w.failed = false;
    return w.epoll.get();
}

// Handles what has arrived on the connection that the calling thread watches; false when that
// connection has closed or was replaced.
bool DrainWatched(std::uint64_t generation)
{
    Link& link = TheLink();
    std::lock_guard lock(link.read_mutex);
    if (link.watchable.load(std::memory_order_acquire) != generation || !link.connection)
        return false;
    if (DrainLocked(*link.connection))
        return true;
    // The reader ends on the close; a connection closed for a malformed packet is shut down, which
    // wakes it.
    link.connection->Shutdown();
    return false;
}

// Destroys the connection once its reader has ended, when no watcher reads it.
void ReleaseConnection()
{
    Link& link = TheLink();
    std::unique_ptr<ConnectionToDesktop> connection;
    UniqueFd reader_epoll;
    {
        // A thread that ends the process while it handles the desktop's messages holds the lock.
        std::unique_lock read_lock(link.read_mutex, std::defer_lock);
        if (!t_reading)
            read_lock.lock();
        std::lock_guard lock(link.send_mutex);
        link.watchable.store(0, std::memory_order_release);
        connection = std::move(link.connection);
        reader_epoll = std::move(link.reader_epoll);
    }
}

// Runs after the exit list, the program's own handlers and the libraries' destructors, all
// registered later. A program that lost its desktop and would end with 0 ends with
// kDesktopLostStatus; a status of its own stays. The streams are written out as exit() does it
// last: fcloseall() is glibc's own clean-up, which takes no stream's lock (another thread may hold
// standard input's in a read that never returns).
void EndWithDesktopLostStatus(int status, void*)
{
    if (status != 0 || !g_desktop_lost.load())
        return;
    ::fcloseall();
    ::_exit(kDesktopLostStatus);
}

// Registered when the library is loaded, before main, so that it runs after nearly everything else.
[[gnu::constructor]] void WatchTheExitStatus() { ::on_exit(EndWithDesktopLostStatus, nullptr); }

} // namespace

bool ConnectDesktop()
{
    Link& link = TheLink();
    std::lock_guard connecting(link.connect_mutex);
    std::thread old_reader;
    {
        std::lock_guard lock(link.send_mutex);
        if (link.connection && !link.reader_done.load() && !link.connection->PeerGone())
            return true;
        if (link.connection)
            link.connection->Shutdown();
        old_reader = std::move(link.reader);
    }
    // The reader may be answering a query, which takes the send lock: it is joined outside it.
    if (old_reader.joinable())
        old_reader.join();
    ReleaseConnection();
    std::string error;
    const std::string path = DesktopSocketPath(error);
    if (path.empty()) {
        std::fprintf(stderr, "pm: %s\n", error.c_str());
        return false;
    }
    bool foreign = false;
    auto connection = Connect(path, foreign);
    if (foreign)
        return false;
    if (!connection) {
        // One starter at a time; the others find its desktop when they get the lock.
        const int lock_fd = ::open((path + ".start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd >= 0)
            ::flock(lock_fd, LOCK_EX);
        connection = Connect(path, foreign);
        if (!connection && !foreign && StartDesktop()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!connection && !foreign && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                connection = Connect(path, foreign);
            }
        }
        if (lock_fd >= 0)
            ::close(lock_fd);
        if (foreign)
            return false;
        if (!connection) {
            std::fprintf(stderr, "The desktop at %s cannot be reached or started.\n", path.c_str());
            return false;
        }
    }
    auto welcome = connection->Receive(10000);
    if (welcome && std::holds_alternative<Refused>(welcome->message))
        std::fprintf(stderr, "pm: the desktop at %s refused this program: %s.\n", path.c_str(),
                     std::get<Refused>(welcome->message).reason.c_str());
    if (!welcome || !std::holds_alternative<Welcome>(welcome->message))
        return false;
    const auto& welcomed = std::get<Welcome>(welcome->message);
    Registry().SetSlot(welcomed.slot);
    SetScreenSize(welcomed.screen_cx, welcomed.screen_cy);
    UniqueFd reader_epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!reader_epoll || !WatchReadable(reader_epoll.get(), connection->fd(), 0))
        return false;
    std::lock_guard read_lock(link.read_mutex);
    std::lock_guard lock(link.send_mutex);
    link.connection = std::move(connection);
    link.reader_epoll = std::move(reader_epoll);
    link.dropped_because.clear();
    link.watchable.store(++link.generation, std::memory_order_release);
    link.reader_done.store(false);
    link.ending.store(false);
    link.closing.store(false);
    link.path = path;
    // The reader takes no signals: they stay with the program's threads and the exit list's watcher.
    struct NoSignalsMeanwhile {
        sigset_t previous;
        NoSignalsMeanwhile()
        {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        }
        ~NoSignalsMeanwhile() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    };
    {
        NoSignalsMeanwhile blocked;
        link.reader = std::thread(ReadDesktop, link.connection.get(), link.reader_epoll.get());
    }
    // A program whose other threads still hold anchor blocks is connected until it ends, and the
    // reader must not run on while the libraries' static objects are destroyed: the handler,
    // registered after those objects exist, runs before their destructors.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(DisconnectDesktop); });
    return true;
}

void DisconnectDesktop()
{
    Link& link = TheLink();
    std::lock_guard connecting(link.connect_mutex);
    std::thread reader;
    {
        std::lock_guard lock(link.send_mutex);
        if (!link.connection)
            return;
        // A desktop already gone is lost, however soon the program meant to let go of it.
        link.closing.store(!link.connection->PeerGone());
        link.connection->Shutdown();
        reader = std::move(link.reader);
    }
    if (reader.joinable()) {
        // The process may end from the reader itself, which cannot wait for its own end, or from
        // a thread that holds the read lock, for which the reader may wait.
        if (reader.get_id() == std::this_thread::get_id() || t_reading)
            reader.detach();
        else
            reader.join();
    }
    ReleaseConnection();
}

bool WaitForMessages(const std::shared_ptr<WakeSignal>& signal, std::uint32_t seen, WakeSignal::Deadline deadline)
{
    for (;;) {
        const int watch = PrepareWatch(signal);
        if (watch < 0)
            return signal->Wait(seen, deadline);
        switch (signal->WaitWatching(seen, deadline, watch)) {
        case WakeSignal::Woken::kSettled: return true;
        case WakeSignal::Woken::kDeadline: return false;
        case WakeSignal::Woken::kWatched:
            // What arrived may be this thread's own: the next turn then returns at once.
            if (!DrainWatched(t_watch.generation))
                t_watch = Watch{};
            break;
        }
    }
}

bool SendToDesktop(const Message& message, int fd)
{
    Link& link = TheLink();
    std::lock_guard lock(link.send_mutex);
    return link.connection && link.connection->Send(message, fd);
}

std::optional<Message> AskDesktopFor(const std::function<Message(std::uint32_t req)>& request)
{
    Link& link = TheLink();
    std::uint32_t req;
    {
        std::lock_guard lock(link.answers_mutex);
        req = link.next_req++;
        if (req == 0)
            req = link.next_req++;
        link.answers[req] = std::nullopt;
    }
    const bool sent = SendToDesktop(request(req));
    std::unique_lock lock(link.answers_mutex);
    if (sent)
        link.answered.wait_for(lock, std::chrono::seconds(10),
                               [&] { return link.answers[req].has_value() || link.reader_done.load(); });
    std::optional<Message> answer = std::move(link.answers[req]);
    link.answers.erase(req);
    return answer;
}

std::optional<std::uint8_t> AskDesktop(const std::function<Message(std::uint32_t req)>& request)
{
    const auto answer = AskDesktopFor(request);
    const auto* done = answer ? std::get_if<Done>(&*answer) : nullptr;
    return done ? std::optional<std::uint8_t>(done->status) : std::nullopt;
}

bool ProgramEnding() { return TheLink().ending.load(); }

bool DesktopLost() { return g_desktop_lost.load(); }

} // namespace pm::win
