// Programs of the same user that are not friendly: one process that hoards connections, or holds
// them without saying who it is, harms no one but itself.
#include "survivor.h"

#include "bulk.h"
#include "codec.h"
#include "packet_socket.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace pm::test {
namespace {

using namespace protocol;

class HostilePeers : public SurvivorTest {};

// What the desktop says before it closes a connection: its Refused reason, or empty when it
// closed without one; nullopt when it keeps the connection open for timeout_ms.
std::optional<std::string> ReasonOfClose(int fd, int timeout_ms)
{
    std::string reason;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0) {
        std::vector<std::uint8_t> buffer;
        std::size_t size = 0;
        std::vector<UniqueFd> fds;
        const IoResult io = ReceivePacket(fd, buffer, size, fds);
        if (io != IoResult::kDone)
            return reason;
        std::vector<ToTool> messages;
        std::string error;
        if (DecodePacket(buffer.data(), size, messages, error))
            for (const auto& m : messages)
                if (const auto* refused = std::get_if<Refused>(&m))
                    reason = refused->reason;
    }
    return std::nullopt;
}

TEST_F(HostilePeers, OneProcessHoldsAFewDozenConnectionsAndOthersStillConnect)
{
    std::vector<std::unique_ptr<ToolConnection>> hoard;
    std::string reason;
    // This process holds none yet but the fixture's; it is refused once it holds its share.
    for (int i = 0; i < 200 && reason.empty(); ++i) {
        hoard.push_back(RawPeer<PeerKind::Tool>());
        hoard.back()->Send(QueryHooks{1}); // fails when the desktop refused and closed at once
        auto answer = hoard.back()->Receive(kPatienceMs);
        ASSERT_TRUE(answer) << i;
        if (const auto* refused = std::get_if<Refused>(&answer->message))
            reason = refused->reason;
    }
    EXPECT_NE(reason.find("connections of process " + std::to_string(::getpid())), std::string::npos) << reason;
    EXPECT_LE(hoard.size(), 33u);
    // Everyone else is served meanwhile, and this process again once it lets one go.
    EXPECT_EQ(desktop_.Pmctl({"windows"}).status, 0);
    ExpectSurvivorGetsKeys();
    hoard.erase(hoard.begin());
    hoard.pop_back();
    ASSERT_TRUE(Eventually([&] {
        auto again = RawPeer<PeerKind::Tool>();
        again->Send(QueryHooks{1});
        auto answer = again->Receive(kPatienceMs);
        return answer && std::holds_alternative<Hooks>(answer->message);
    }));
}

TEST_F(HostilePeers, AConnectionThatNeverGreetsIsClosedAfterAFewSeconds)
{
    UniqueFd silent = RawConnect(desktop_.socket_path());
    ASSERT_TRUE(silent);
    // Held for at least a moment, then closed with the reason.
    EXPECT_FALSE(ReasonOfClose(silent.get(), 1000).has_value());
    const auto reason = ReasonOfClose(silent.get(), kPatienceMs);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("did not greet"), std::string::npos) << *reason;
    ExpectSurvivorGetsKeys();
    ExpectDesktopIdle();
}

// The desktop reads a large message's memory file whole: a flood of them is counted in what it
// reads of its sender in a round, so that another tool is answered after the first of them, not
// after the last.
TEST_F(HostilePeers, AFloodOfLargeMessagesDoesNotKeepOthersWaiting)
{
    auto flooder = RawPeer<PeerKind::Tool>();
    auto probe = RawPeer<PeerKind::Tool>();
    constexpr std::uint32_t kFlood = 8;
    // The memory files are made first, so that the whole flood waits in the socket at once.
    const std::vector<ItemText> path{ItemText{std::string(16 * 1024 * 1024, 'x')}};
    std::vector<UniqueFd> files;
    for (std::uint32_t req = 1; req <= kFlood; ++req) {
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(AppendFrame(frame, ChooseMenu{req, 0, path}, kMaxBulk));
        files.push_back(WrapBulk(frame));
        ASSERT_TRUE(files.back());
    }
    for (const auto& file : files) {
        std::vector<std::uint8_t> packet;
        AppendFrame(packet, Bulk{static_cast<std::uint32_t>(::lseek(file.get(), 0, SEEK_END))});
        ASSERT_EQ(SendPacket(flooder->fd(), packet, {file.get()}), IoResult::kDone);
    }
    ASSERT_TRUE(probe->Send(QueryHooks{1}));
    auto answer = probe->Receive(kPatienceMs);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<Hooks>(answer->message));
    std::uint32_t answered_before = 0;
    while (flooder->Receive(0))
        ++answered_before;
    EXPECT_LT(answered_before, kFlood / 2);
    // The flooder is served all the same.
    std::uint32_t answered = answered_before;
    while (answered < kFlood && flooder->Receive(kPatienceMs))
        ++answered;
    EXPECT_EQ(answered, kFlood);
    ExpectSurvivorGetsKeys();
}

// A tool's requests are forwarded to the window's program only while they leave it room for its
// own messages: one that would fill what the program may leave unread is refused, and the program
// lives on.
TEST_F(HostilePeers, AToolCannotGetAProgramDropped)
{
    auto tool = RawPeer<PeerKind::Tool>();
    const std::uint32_t hwnd = static_cast<std::uint32_t>(std::stoul(survivor_handle_, nullptr, 16));
    const std::vector<ItemText> path{ItemText{std::string(40 * 1000 * 1000, 'x')}};
    for (std::uint32_t req = 1; req <= 2; ++req)
        ASSERT_TRUE(tool->Send(ChooseMenu{req, hwnd, path}));
    for (std::uint32_t req = 1; req <= 2; ++req) {
        auto answer = tool->Receive(kPatienceMs);
        ASSERT_TRUE(answer);
        const auto* done = std::get_if<Done>(&answer->message);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->req, req);
        EXPECT_EQ(done->status, kRefused);
    }
    ExpectSurvivorGetsKeys();
}

// A program's message posted to a window handle that names a tool's slot does not reach the tool,
// which takes only what the desktop sends tools.
TEST_F(HostilePeers, AProgramCannotPostToATool)
{
    auto tool = RawPeer<PeerKind::Tool>();
    auto program = RawPeer<PeerKind::App>();
    auto welcome = program->Receive(kPatienceMs);
    ASSERT_TRUE(welcome && std::holds_alternative<Welcome>(welcome->message));
    const std::uint32_t tool_slot = std::get<Welcome>(welcome->message).slot - 1; // connected just before
    ASSERT_TRUE(program->Send(PostTo{(tool_slot << kSlotShift) | 1, WM_USER, 1, 2}));
    // Once the program's next request is answered, its post has been handled.
    ASSERT_TRUE(program->Send(ListWindows{9}));
    for (;;) {
        auto received = program->Receive(kPatienceMs);
        ASSERT_TRUE(received);
        if (std::holds_alternative<WindowList>(received->message))
            break;
    }
    ASSERT_TRUE(tool->Send(QueryHooks{1}));
    auto answer = tool->Receive(kPatienceMs);
    ASSERT_TRUE(answer) << tool->error();
    EXPECT_TRUE(std::holds_alternative<Hooks>(answer->message));
    ExpectSurvivorGetsKeys();
}

// A program has at most so many top-level windows and so many bytes of their titles at the
// desktop: past the titles' bound its titles are kept cut, past the windows' bound it is dropped;
// the desktop's list stays whole for everyone meanwhile, and empties of it when it goes.
TEST_F(HostilePeers, AProgramsWindowsAndTitlesAreBounded)
{
    auto hoarder = RawPeer<PeerKind::App>();
    auto welcome = hoarder->Receive(kPatienceMs);
    ASSERT_TRUE(welcome);
    const std::uint32_t slot = std::get<Welcome>(welcome->message).slot;
    const std::string title(1024, 't');
    for (std::uint32_t n = 1; n <= kMaxWindowsPerProgram; ++n)
        ASSERT_TRUE(hoarder->Queue(TopCreate{(slot << kSlotShift) | n, 0, 0, 0, 0, 0, 1, 1, "#1", title}));
    ASSERT_TRUE(hoarder->Flush());

    std::size_t listed = 0, title_bytes = 0;
    ASSERT_TRUE(Eventually([&] {
        auto windows = desktop_.Pmctl({"windows"});
        EXPECT_EQ(windows.status, 0) << windows.err;
        listed = title_bytes = 0;
        std::istringstream out(windows.out);
        for (std::string line; std::getline(out, line);)
            if (line.rfind("0x", 0) == 0 && std::stoul(line, nullptr, 16) >> kSlotShift == slot) {
                ++listed;
                title_bytes += line.size() - line.rfind('\t') - 1;
            }
        return listed == kMaxWindowsPerProgram;
    })) << listed;
    EXPECT_EQ(title_bytes, kMaxTitleBytesPerProgram);
    ExpectSurvivorGetsKeys();

    ASSERT_TRUE(hoarder->Send(TopCreate{(slot << kSlotShift) | 0xFFFFF, 0, 0, 0, 0, 0, 1, 1, "#1", "one more"}));
    EXPECT_TRUE(Dropped(*hoarder));
    ASSERT_TRUE(Eventually([&] { return desktop_.Pmctl({"windows"}).out.find(title.substr(0, 64)) == std::string::npos; }));
    ExpectSurvivorGetsKeys();
}

} // namespace
} // namespace pm::test
