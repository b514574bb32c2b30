// Hostile peers against the desktop's bounds: a hook chain too long for any client, requests whose
// answers are never read, points far off the screen. Each harms only its sender, which is dropped
// or refused, while Survivor keeps its keys and the desktop stays idle when nothing happens.
#include "survivor.h"

#include "codec.h"
#include "packet_socket.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>
#include <string>
#include <thread>
#include <atomic>
#include <filesystem>
#include <functional>

namespace pm::test {
namespace {

using namespace protocol;

// Sends the messages in as few packets as they fit.
template <PeerKind kKind> void SendPacked(ConnectionToDesktop<kKind>& peer, const std::vector<ToDesktop>& messages)
{
    for (const auto& m : messages)
        ASSERT_TRUE(peer.Queue(m));
    ASSERT_TRUE(peer.Flush());
}

std::uint32_t SlotOfWelcome(ProgramConnection& app)
{
    auto welcome = app.Receive(5000);
    EXPECT_TRUE(welcome && std::holds_alternative<Welcome>(welcome->message));
    return welcome ? std::get<Welcome>(welcome->message).slot : 0;
}

// The statuses of the Done answers to requests 1..count, by request.
template <PeerKind kKind> std::vector<std::uint8_t> Answers(ConnectionToDesktop<kKind>& peer, std::size_t count)
{
    std::vector<std::uint8_t> statuses(count, 0xFF);
    for (std::size_t got = 0; got < count;) {
        auto received = peer.Receive(5000);
        if (!received)
            break;
        if (auto* done = std::get_if<Done>(&received->message); done && done->req >= 1 && done->req <= count) {
            statuses[done->req - 1] = done->status;
            ++got;
        }
    }
    return statuses;
}

using Floods = SurvivorTest;

// More hooks than a client can take: one program gets its own share, the rest are refused, and
// every program keeps receiving the (bounded) chain.
TEST_F(Floods, AHookChainFloodIsCappedPerProgram)
{
    auto hooker = RawPeer<PeerKind::App>();
    SlotOfWelcome(*hooker);
    std::vector<ToDesktop> hooks;
    for (std::uint32_t i = 1; i <= 1100; ++i)
        hooks.push_back(SetHook{i, "M", "E" + std::to_string(i)});
    SendPacked(*hooker, hooks);
    const auto statuses = Answers(*hooker, hooks.size());
    EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + kMaxHooksPerProgram, kOk), kMaxHooksPerProgram);
    EXPECT_EQ(std::count(statuses.begin() + kMaxHooksPerProgram, statuses.end(), kRefused),
              static_cast<long>(hooks.size() - kMaxHooksPerProgram));
    const auto listed = desktop_.Pmctl({"hooks"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), static_cast<long>(kMaxHooksPerProgram));
    ExpectSurvivorGetsKeys();
    ExpectDesktopIdle(); // with the hooker connected and reading nothing more
}

// A full chain of the longest names still reaches every client in one piece, and a program's
// WinSetHook past it fails, until room is made.
TEST_F(Floods, AFullChainRefusesWinSetHookUntilRoomIsMade)
{
    std::vector<std::unique_ptr<ProgramConnection>> hookers;
    for (std::size_t p = 0; p < kMaxHooks / kMaxHooksPerProgram; ++p) {
        hookers.push_back(RawPeer<PeerKind::App>());
        SlotOfWelcome(*hookers.back());
        std::vector<ToDesktop> hooks;
        for (std::uint32_t i = 1; i <= kMaxHooksPerProgram; ++i) {
            std::string entry(kMaxHookEntry, 'E');
            entry.replace(0, 8, std::to_string(1000000 + p * 100 + i));
            entry.insert(entry.begin(), 'X');
            entry.resize(kMaxHookEntry);
            hooks.push_back(SetHook{i, std::string(kMaxHookModule, 'M'), entry});
        }
        SendPacked(*hookers.back(), hooks);
        const auto statuses = Answers(*hookers.back(), hooks.size());
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kOk), static_cast<long>(kMaxHooksPerProgram)) << p;
    }
    // The chain reaches Survivor after the answers reach the hookers: it is asked until it is whole.
    long hooks = 0;
    for (int tries = 0; tries < 500 && hooks != static_cast<long>(kMaxHooks); ++tries) {
        survivor_->WriteLine("chain");
        const std::string chain = ReadUntil(*survivor_, "chain");
        hooks = std::count(chain.begin(), chain.end(), ' ');
    }
    EXPECT_EQ(hooks, static_cast<long>(kMaxHooks));
    survivor_->WriteLine("sethook TESTHOOK PASSHOOKPROC");
    EXPECT_EQ(ReadUntil(*survivor_, "hook"), "hook refused");
    ExpectSurvivorGetsKeys();

    hookers.pop_back();
    for (int tries = 0; tries < 500; ++tries) {
        const auto listed = desktop_.Pmctl({"hooks"}).out;
        if (std::count(listed.begin(), listed.end(), '\n') == static_cast<long>(kMaxHooks - kMaxHooksPerProgram))
            break;
    }
    survivor_->WriteLine("sethook TESTHOOK PASSHOOKPROC");
    EXPECT_EQ(ReadUntil(*survivor_, "hook"), "hooked");
    ExpectSurvivorGetsKeys();
}

// A tool that asks and never reads is dropped once its answers pass its limit; the desktop keeps
// no more than that for it. Under an address-space limit far below what the unbounded answers
// took, the desktop lives on.
TEST_F(Floods, AToolThatNeverReadsIsDroppedAlone)
{
    auto crowd = desktop_.StartClient();
    crowd->WriteLine("hidden 700");
    ASSERT_EQ(ReadUntil(*crowd, "hidden"), "hidden 700");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // they reserve vast address space
    const rlimit limit{512ul << 20, 512ul << 20};
    ASSERT_EQ(::prlimit(desktop_.pid(), RLIMIT_AS, &limit, nullptr), 0);
#endif
    struct Case {
        const char* what;
        std::function<ToDesktop(std::uint32_t req)> request;
        int count;
    };
    const Case cases[] = {
        {"window lists", [](std::uint32_t req) { return ListWindows{req}; }, 10 * 10000},
        {"screenshots", [](std::uint32_t req) { return Screenshot{req}; }, 1000},
    };
    for (const auto& c : cases) {
        auto greedy = RawPeer<PeerKind::Tool>();
        for (int i = 1; i <= c.count && !greedy->PeerGone(); ++i)
            if (!greedy->Queue(c.request(static_cast<std::uint32_t>(i))))
                break;
        greedy->Flush();
        EXPECT_TRUE(Dropped(*greedy, 20000)) << c.what;
        ASSERT_TRUE(desktop_.running()) << c.what;
        ExpectSurvivorGetsKeys();
    }
    ExpectDesktopIdle();
}

// Points are checked where they arrive: far off the screen they break the protocol, and the sum
// of a point and a window's place never overflows.
TEST_F(Floods, PointsOutOfRangeDropTheirSender)
{
    const std::uint32_t survivor = static_cast<std::uint32_t>(std::stoul(survivor_handle_, nullptr, 16));
    const std::int32_t points[][2] = {{INT_MAX, 0}, {0, INT_MIN}, {32768, 0}, {0, -32769}, {INT_MIN, INT_MAX}};
    for (const auto& p : points) {
        auto pointer = RawPeer<PeerKind::Tool>();
        ASSERT_TRUE(pointer->Send(InjectPointer{1, survivor, WM_MOUSEMOVE, p[0], p[1]}));
        EXPECT_TRUE(Dropped(*pointer)) << p[0] << "," << p[1];
        ASSERT_TRUE(desktop_.running());
    }
    auto pointer = RawPeer<PeerKind::Tool>();
    ASSERT_TRUE(pointer->Send(InjectPointer{1, survivor, WM_MOUSEMOVE, 32767, -32768}));
    EXPECT_NE(Answers(*pointer, 1)[0], 0xFF); // answered: off every window, but in range
    ExpectSurvivorGetsKeys();
}

int OpenDescriptors(pid_t pid)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// At its descriptor limit the desktop refuses newcomers with a reason and waits without spinning;
// once a descriptor is free it serves again.
TEST_F(Floods, AtItsDescriptorLimitTheDesktopRefusesNewcomersAndWaits)
{
    // Counted once: a descriptor the desktop closes between two counts would make the soft limit
    // exceed the hard one, which the kernel refuses.
    const auto room = static_cast<rlim_t>(OpenDescriptors(desktop_.pid()) + 4);
    const rlimit limit{room, room};
    ASSERT_EQ(::prlimit(desktop_.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    std::vector<std::unique_ptr<ToolConnection>> crowd;
    std::string reason;
    for (int i = 0; i < 20 && reason.empty(); ++i) {
        crowd.push_back(RawPeer<PeerKind::Tool>());
        crowd.back()->Send(QueryHooks{1}); // fails when the desktop refused and closed at once
        auto answer = crowd.back()->Receive(5000);
        ASSERT_TRUE(answer) << i;
        if (auto* refused = std::get_if<Refused>(&answer->message))
            reason = refused->reason;
    }
    EXPECT_NE(reason.find("no file descriptor left"), std::string::npos) << reason;
    const auto refused = desktop_.Pmctl({"windows"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("refused the connection"), std::string::npos) << refused.err;
    TestProcess program({PM_TEST_CLIENT}); // gets no anchor block, and starts no second desktop
    EXPECT_EQ(program.ReadLine(), "no desktop");
    ExpectDesktopIdle();
    crowd.clear();
    ExpectSurvivorGetsKeys();
}

// An answer that comes after the tool that asked has gone is dropped without harm to its program.
TEST_F(Floods, ALateAnswerToAToolThatWentIsHarmless)
{
    auto slow = RawPeer<PeerKind::App>();
    const std::uint32_t top = (SlotOfWelcome(*slow) << kSlotShift) | 1;
    ASSERT_TRUE(slow->Send(TopCreate{top, 0, 0, 0, 0, 0, 10, 10, "Slow", "Slow"}));
    {
        auto asker = RawPeer<PeerKind::Tool>();
        ASSERT_TRUE(asker->Send(QueryText{1, top, 0, 0}));
        for (;;) {
            auto received = slow->Receive(5000);
            ASSERT_TRUE(received);
            if (std::holds_alternative<DoQueryText>(received->message)) {
                asker.reset(); // gone before the answer
                ASSERT_EQ(desktop_.Pmctl({"wait", "nothing", "--gone", "--timeout", "1"}).status, 0);
                ASSERT_TRUE(slow->Send(Text{std::get<DoQueryText>(received->message).req, kOk, "late"}));
                break;
            }
        }
    }
    ASSERT_TRUE(slow->Send(ListWindows{77}));
    for (;;) {
        auto received = slow->Receive(5000);
        ASSERT_TRUE(received) << "the program was dropped for its late answer";
        if (auto* list = std::get_if<WindowList>(&received->message)) {
            EXPECT_EQ(list->req, 77u);
            break;
        }
    }
    ExpectSurvivorGetsKeys();
}

// A program that floods the desktop with messages as fast as its socket takes them (pointer events
// for no window, window lists that it reads) takes nothing from the others: every key typed to
// Survivor meanwhile arrives, in order.
TEST_F(Floods, EveryKeyReachesSurvivorWhileAnotherClientFloods)
{
    auto flooder = RawPeer<PeerKind::App>();
    std::atomic<bool> stop{false};
    std::atomic<long> packets{0};
    std::thread reader([&] {
        while (flooder->Receive(-1)) {
        }
    });
    std::thread writer([&] {
        for (std::uint32_t req = 1; !stop.load(); ++req) {
            for (int i = 0; i < 2000; ++i)
                flooder->Queue(InjectPointer{0, 0, WM_MOUSEMOVE, 600, 470 - i % 50});
            flooder->Queue(ListWindows{req});
            if (!flooder->Flush())
                return;
            ++packets;
        }
    });
    while (packets.load() < 10)
        std::this_thread::yield();

    const auto survivor = static_cast<std::uint32_t>(std::stoul(survivor_handle_, nullptr, 16));
    auto tool = RawPeer<PeerKind::Tool>();
    constexpr int kKeys = 2000;
    std::vector<std::string> expected;
    for (int i = 0; i < kKeys; ++i) {
        const std::uint16_t ch = static_cast<std::uint16_t>('a' + i % 26);
        // Some keys alone in a packet, some in packets of many.
        tool->Queue(InjectKey{0, survivor, KC_CHAR, 1, 0, ch, 0});
        if (i % 7 == 0)
            tool->Flush();
        expected.push_back("WM_CHAR Survivor " + std::to_string(KC_CHAR) + " 0 " + std::to_string(ch));
    }
    tool->Flush();
    std::vector<std::string> got;
    while (got.size() < expected.size()) {
        const std::string line = ReadUntil(*survivor_, "WM_CHAR");
        if (line.empty())
            break;
        got.push_back(line);
    }
    const long flooded = packets.load();
    stop.store(true);
    writer.join();
    flooder->Shutdown();
    reader.join();
    EXPECT_EQ(got, expected);
    EXPECT_GT(flooded, 10) << "the flood was not under way";
    ExpectSurvivorGetsKeys();
}

} // namespace
} // namespace pm::test
