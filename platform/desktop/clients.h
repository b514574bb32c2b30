// The desktop's clients: the listening socket, accepting and refusing, reading packets, sending
// what waits for each peer within its bounds and the bounds of all together, dropping a peer, and
// removing what a dead program left. The only holder of the desktop's descriptors; it knows
// nothing of windows.
#pragma once

#include "connection_from_client.h"
#include "messages.h"
#include "unique_fd.h"

#include <sys/epoll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pm::desktop {

// Connections one process may hold: a program needs one, a tool one; room for a few dozen keeps
// one process from taking every slot.
inline constexpr std::size_t kMaxConnectionsPerProcess = 32;
// How long a newcomer has to say who it is before its connection is closed.
inline constexpr std::chrono::milliseconds kGreetingTime{5000};

// What the clients hand to the server.
class ClientEvents {
public:
    virtual ~ClientEvents() = default;
    // One message of a packet from client, with the packet's descriptors, the next unused at
    // next_fd; false when the client broke the protocol and must go.
    virtual bool OnMessage(ConnectionFromClient& client, protocol::ToDesktop& message, std::vector<UniqueFd>& fds,
                           std::size_t& next_fd) = 0;
    // The client at slot is gone: whatever belonged to it goes too.
    virtual void OnDropped(std::uint32_t slot) = 0;
};

class Clients {
public:
    Clients(std::string socket_path, ClientEvents& events) : socket_path_(std::move(socket_path)), events_(events) {}
    ~Clients();

    // Takes the desktop's lock and listens; false with error set when another desktop holds the
    // socket or the socket cannot be made.
    bool Listen(std::string& error);
    // Waits on fd with the sockets (the display's input).
    void Watch(int fd);
    // Waits until a descriptor is ready or for timeout_ms (-1: no timeout).
    void Wait(int timeout_ms);
    // Whether the last wait woke for fd.
    bool Woke(int fd) const;
    // Serves what the last wait found: newcomers, packets, peers that hung up, ended programs; and
    // closes the newcomers whose time to greet has run out.
    void Serve();
    // Until the next newcomer's time to greet runs out, for the loop's wait; -1: none waits.
    int MsUntilGreetingDeadline();
    // Every reply queued so far goes out in as few packets as the backlog allows; a peer that
    // stopped reading or left too much unread goes.
    void Flush();

    std::size_t size() const { return clients_.size(); }
    std::size_t ProgramCount() const;
    std::vector<pid_t> ProgramPids() const;
    ConnectionFromClient* Find(std::uint32_t slot);
    bool IsProgram(std::uint32_t slot) const;
    // Queues an answer for one peer, a program or a tool; see the definition for an answer too
    // large to send.
    void Answer(ConnectionFromClient& client, const protocol::ToTool& answer, UniqueFd fd = {});
    // The same for the peer at slot; nothing when it has gone.
    void Answer(std::uint32_t slot, const protocol::ToTool& answer);
    // Queues for one program, or for the program at slot (nothing when it has gone, or when a tool
    // is there).
    void Send(ConnectionFromClient& program, const protocol::ToProgram& message);
    void Send(std::uint32_t slot, const protocol::ToProgram& message);
    // Queues for the program at slot while its backlog stays within room bytes; false when it
    // would not, or the program has gone.
    bool SendWithin(std::uint32_t slot, const protocol::ToProgram& message, std::size_t room);
    void SendToEveryProgram(const protocol::ToProgram& message);
    // why: what the peer did, told to it and logged; null when it just went.
    void Drop(std::uint32_t slot, const char* why);

private:
    void Accept();
    void CloseSilentNewcomers();
    void ForgetGreetedNewcomers();
    void ReadFrom(ConnectionFromClient& client, bool hung_up);
    void LimitTotalBacklog();
    template <class Direction> void Queue(ConnectionFromClient& client, const Direction& message, UniqueFd fd);
    // A program that went may have been killed holding named objects of the runtime directory,
    // which no one else can take away: once the process has ended, whatever it held alone goes.
    void RemoveWhatItLeft(pid_t pid);
    void RemoveStaleObjects();

    std::string socket_path_;
    ClientEvents& events_;
    UniqueFd lock_fd_, listen_fd_, epoll_fd_;
    // Held free for the moment the process runs out of descriptors: see Accept.
    UniqueFd reserve_fd_;
    bool listener_paused_ = false;
    std::map<std::uint32_t, std::unique_ptr<ConnectionFromClient>> clients_; // by slot
    std::map<int, std::uint32_t> slot_of_fd_;
    std::map<pid_t, std::size_t> connections_of_pid_;
    struct Newcomer {
        std::chrono::steady_clock::time_point accepted;
        std::uint32_t slot;
    };
    std::deque<Newcomer> newcomers_;
    // Programs that went, until their process has ended: by the descriptor of the process.
    struct Ending {
        UniqueFd process;
        pid_t pid;
    };
    std::map<int, Ending> ending_;
    std::uint32_t next_slot_ = 1;
    std::vector<epoll_event> ready_ = std::vector<epoll_event>(64);
    int ready_count_ = 0;
    std::vector<std::uint8_t> receive_buffer_;
};

} // namespace pm::desktop
