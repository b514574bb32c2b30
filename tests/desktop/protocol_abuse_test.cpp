// The desktop survives whatever a client sends: random and mangled frames over a real socket drop
// the sender, and only the sender.
#include "desktop_fixture.h"

#include "codec.h"
#include "connection_to_desktop.h"
#include "packet_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

namespace pm::test {
namespace {

using namespace protocol;

template <class... Message> std::vector<std::uint8_t> Frames(const Message&... messages)
{
    std::vector<std::uint8_t> bytes;
    (AppendFrame(bytes, messages), ...);
    return bytes;
}

// True when the desktop closed the connection within the timeout.
bool Dropped(int fd, int timeout_ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0) {
        std::vector<std::uint8_t> buffer;
        std::size_t size;
        std::vector<UniqueFd> fds;
        const auto r = ReceivePacket(fd, buffer, size, fds);
        if (r == IoResult::kClosed || r == IoResult::kFailed)
            return true;
    }
    return false;
}

// Sends bytes with count copies of one descriptor in one packet, past what SendPacket allows.
bool SendWithDescriptors(int fd, const std::vector<std::uint8_t>& bytes, int descriptor, std::size_t count)
{
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    std::vector<int> fds(count, descriptor);
    std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0;
}

// What the desktop said when it dropped this connection; empty when it said nothing.
std::string DropReason(int fd)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, kPatienceMs) > 0) {
        std::vector<std::uint8_t> buffer;
        std::size_t size;
        std::vector<UniqueFd> fds;
        if (ReceivePacket(fd, buffer, size, fds) != IoResult::kDone)
            return {};
        std::vector<ToTool> messages;
        std::string error;
        if (!DecodePacket(buffer.data(), size, messages, error))
            return {};
        for (const auto& m : messages)
            if (const auto* refused = std::get_if<Refused>(&m))
                return refused->reason;
    }
    return {};
}

// A dropped peer is told in a sentence what it did wrong.
TEST(ProtocolAbuse, ADroppedPeerHearsWhy)
{
    Desktop desktop;
    const auto hello = Frames(Hello{kVersion, static_cast<std::uint16_t>(PeerKind::Tool)});
    std::vector<std::uint8_t> bad_header(sizeof(FrameHeader) + 4, 0);
    const FrameHeader header{4, Hello::kType, 1}; // reserved must be zero
    std::memcpy(bad_header.data(), &header, sizeof header);
    std::vector<std::uint8_t> unknown_type(sizeof(FrameHeader), 0);
    const FrameHeader unknown{0, 65000, 0};
    std::memcpy(unknown_type.data(), &unknown, sizeof unknown);
    UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const struct {
        std::function<bool(int fd)> send;
        std::string reason;
    } cases[] = {
        {[&](int fd) { return SendPacket(fd, bad_header) == IoResult::kDone; },
         "it sent a packet that cannot be read: a frame header is malformed"},
        {[&](int fd) { return SendPacket(fd, unknown_type) == IoResult::kDone; },
         "it sent a packet that cannot be read: frame of type 65000 is malformed or unknown"},
        {[&](int fd) { return SendPacket(fd, hello) == IoResult::kDone; }, "it sent a message that breaks the protocol"},
        {[&](int fd) { return SendWithDescriptors(fd, Frames(TopTitle{0, "x"}), null_fd.get(), 200); },
         "it sent a packet with more descriptors than a packet may hold (8)"},
        {[&](int fd) { return SendPacket(fd, std::vector<std::uint8_t>(kMaxPacket + 1)) == IoResult::kDone; },
         "it sent an oversized packet"},
    };
    for (const auto& c : cases) {
        UniqueFd fd = RawConnect(desktop.socket_path());
        ASSERT_EQ(SendPacket(fd.get(), hello), IoResult::kDone);
        ASSERT_TRUE(c.send(fd.get()));
        EXPECT_EQ(DropReason(fd.get()), c.reason);
    }
    EXPECT_TRUE(desktop.running());
}

TEST(ProtocolAbuse, RandomFramesDropOnlyTheirSender)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Survivor 10 10 100 100 00ff00");
    const std::string said = ReadUntil(*client, "window");
    ASSERT_FALSE(said.empty());
    const auto survivor = static_cast<std::uint32_t>(std::stoul(said.substr(7), nullptr, 16));

    const auto hello = Frames(Hello{kVersion, static_cast<std::uint16_t>(PeerKind::App)});
    std::mt19937 rng(20261220);
    std::vector<std::vector<std::uint8_t>> attacks;
    // Pure noise, with and without a valid greeting first.
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> noise(1 + rng() % 2000);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(rng());
        attacks.push_back(noise);
    }
    // Valid frames with single bytes changed: a wrong type, size, length or count.
    const auto valid = Frames(TopCreate{0, 0, 0, 0, 1, 2, 3, 4, "c", "t"}, TopTitle{0, "x"}, HookChain{{}});
    for (int i = 0; i < 60; ++i) {
        auto mutated = valid;
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
            mutated[rng() % mutated.size()] = static_cast<std::uint8_t>(rng());
        attacks.push_back(mutated);
    }
    // Well-formed messages that break the rules: someone else's window, a desktop-to-client message,
    // a pixel buffer without its descriptor, an invalid hook module name.
    attacks.push_back(Frames(TopDestroy{0x00100001}));
    attacks.push_back(Frames(Welcome{1, 2, 3}));
    attacks.push_back(Frames(TopBuffer{0x00100001, 10, 10, 40}));
    attacks.push_back(Frames(SetHook{0, "../../etc/passwd", "E"}));
    attacks.push_back(Frames(TopCreate{0x7FF00001, 0, 0, 0, 0, 0, 100000, 5, "c", "t"}));

    int dropped = 0;
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        UniqueFd fd = RawConnect(desktop.socket_path());
        ASSERT_TRUE(fd) << "the desktop stopped accepting after attack " << i;
        const bool greet = i % 2 == 1 || i >= attacks.size() - 5;
        if (greet) {
            ASSERT_EQ(SendPacket(fd.get(), hello), IoResult::kDone);
        }
        SendPacket(fd.get(), attacks[i]);
        if (Dropped(fd.get()))
            ++dropped;
        ASSERT_TRUE(desktop.running()) << "attack " << i;
    }
    // Noise that happens to be a valid message is rare; rule-breaking messages are always dropped.
    EXPECT_GE(dropped, static_cast<int>(attacks.size()) - 10);

    // A pixel buffer that could shrink under the desktop's mapping is refused.
    {
        UniqueFd fd = RawConnect(desktop.socket_path());
        SendPacket(fd.get(), hello);
        std::vector<std::uint8_t> buffer;
        std::size_t size;
        std::vector<UniqueFd> fds;
        ASSERT_EQ(ReceivePacket(fd.get(), buffer, size, fds), IoResult::kDone);
        std::vector<ToProgram> welcome;
        std::string error;
        ASSERT_TRUE(DecodePacket(buffer.data(), size, welcome, error));
        const std::uint32_t slot = std::get<Welcome>(welcome[0]).slot;
        const std::uint32_t hwnd = (slot << kSlotShift) | 1;
        SendPacket(fd.get(), Frames(TopCreate{hwnd, 0, 0, 0, 0, 0, 10, 10, "c", "t"}));
        UniqueFd memfd(::memfd_create("unsealed", MFD_CLOEXEC));
        ASSERT_EQ(::ftruncate(memfd.get(), 400), 0);
        SendPacket(fd.get(), Frames(TopBuffer{hwnd, 10, 10, 40}), {memfd.get()});
        EXPECT_TRUE(Dropped(fd.get()));
    }

    // Owners, states, shapes, captures and frame tracks that name what is not the sender's own
    // top-level window, and values out of range.
    {
        auto own = [](std::uint32_t slot, std::uint32_t n) { return (slot << kSlotShift) | n; };
        using Make = std::function<ToDesktop(std::uint32_t slot)>;
        const Make rules[] = {
            [&](std::uint32_t s) { return TopCreate{own(s, 2), 0, own(s, 9), 0, 0, 0, 10, 10, "c", "t"}; },
            [&](std::uint32_t s) { return TopCreate{own(s, 2), 0, survivor, 0, 0, 0, 10, 10, "c", "t"}; },
            [&](std::uint32_t s) { return TopCreate{own(s, 2), 0, 0, 2, 0, 0, 10, 10, "c", "t"}; },
            [&](std::uint32_t s) { return TopState{own(s, 1), 0, 2}; },
            [&](std::uint32_t s) { return TopState{own(s, 1), survivor, 1}; },
            [&](std::uint32_t s) { return TopState{own(s, 9), 0, 1}; },
            [&](std::uint32_t) { return SetCapture{survivor, survivor}; },
            [&](std::uint32_t s) { return SetCapture{own(s, 1), own(s, 9)}; },
            [&](std::uint32_t) { return TrackFrame{survivor, 0, 0, 0, 0, 0}; },
            [&](std::uint32_t s) { return TrackFrame{own(s, 1), 16, 0, 0, 0, 0}; },
            [&](std::uint32_t s) { return TrackFrame{own(s, 1), 1, -1, 0, 0, 0}; },
            [&](std::uint32_t s) { return TrackFrame{own(s, 1), 1, 0, 40000, 0, 0}; },
            [&](std::uint32_t) { return TopShape{survivor, 1}; },
            [&](std::uint32_t s) { return TopShape{own(s, 9), 1}; },
            [&](std::uint32_t s) { return TopShape{own(s, 1), 3}; },
            [&](std::uint32_t) { return SetPointer{0}; },
            [&](std::uint32_t) { return SetPointer{15}; }, // past the last system pointer
        };
        for (std::size_t i = 0; i < std::size(rules); ++i) {
            UniqueFd fd = RawConnect(desktop.socket_path());
            SendPacket(fd.get(), hello);
            std::vector<std::uint8_t> buffer;
            std::size_t size;
            std::vector<UniqueFd> fds;
            ASSERT_EQ(ReceivePacket(fd.get(), buffer, size, fds), IoResult::kDone);
            std::vector<ToProgram> welcome;
            std::string error;
            ASSERT_TRUE(DecodePacket(buffer.data(), size, welcome, error));
            const std::uint32_t slot = std::get<Welcome>(welcome[0]).slot;
            SendPacket(fd.get(), Frames(TopCreate{own(slot, 1), 0, 0, 0, 0, 0, 10, 10, "c", "t"}, rules[i](slot)));
            EXPECT_TRUE(Dropped(fd.get())) << "rule " << i;
        }
    }

    // The well-behaved program and its window are untouched.
    auto windows = desktop.Pmctl({"windows"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_NE(windows.out.find("\tSurvivor\n"), std::string::npos) << windows.out;
    client->WriteLine("ping");
    EXPECT_EQ(ReadUntil(*client, "pong"), "pong");
}

// A client that finds the socket can connect at once: the socket takes its name only once it listens.
TEST(ProtocolAbuse, TheSocketIsInSightOnlyOnceTheDesktopListens)
{
    // pmdesk pauses in listen(): a socket in sight before listening would refuse this connection.
    ::setenv("LD_PRELOAD", PM_TEST_SLOW_LISTEN, 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    Desktop desktop;
    ::unsetenv("LD_PRELOAD");
    if (asan)
        ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    UniqueFd fd = RawConnect(desktop.socket_path());
    EXPECT_TRUE(static_cast<bool>(fd)) << std::strerror(errno);
}

TEST(ProtocolAbuse, AnotherUsersConnectionIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Desktop desktop;
    // Let the other user reach the socket at all, so that the desktop's own check is what refuses.
    const std::string dir = desktop.socket_path().substr(0, desktop.socket_path().rfind('/'));
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(desktop.socket_path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(3);
        UniqueFd fd = RawConnect(desktop.socket_path());
        if (!fd)
            ::_exit(2); // the socket was unreachable: the check was not reached
        // Refused: the desktop closes the connection unanswered, whatever this side sends.
        SendPacket(fd.get(), Frames(Hello{kVersion, static_cast<std::uint16_t>(PeerKind::Tool)}, ListWindows{1}));
        ::_exit(Dropped(fd.get()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace pm::test
