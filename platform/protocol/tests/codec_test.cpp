#include "codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pm::protocol {
namespace {

template <class Direction> std::vector<std::uint8_t> Encode(const std::vector<Direction>& messages)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& m : messages)
        EXPECT_TRUE(AppendFrame(bytes, m));
    return bytes;
}

TEST(Codec, PacketOfSeveralMessagesRoundTrips)
{
    const std::vector<ToDesktop> to_desktop = {
        Hello{kVersion, 1},
        TopCreate{0x100001, 0x80000000u, 0x100002, 1, 10, 20, 300, 200, "kardoclass", "Sample"},
        TopState{0x100001, 0x100002, 0},
        Tree{9, kOk, {TreeNode{1, 0, 2, "#1", 3, 4, 5, 6, 7, 1, 1, 0xFF, std::string("a\0b", 3)}}},
    };
    const auto bytes = Encode(to_desktop);
    std::vector<ToDesktop> got;
    std::string error;
    ASSERT_TRUE(DecodePacket(bytes.data(), bytes.size(), got, error)) << error;
    ASSERT_EQ(got.size(), to_desktop.size());
    EXPECT_EQ(std::get<TopCreate>(got[1]).class_name, "kardoclass");
    EXPECT_EQ(std::get<TopCreate>(got[1]).owner, 0x100002u);
    EXPECT_EQ(std::get<TopState>(got[2]).owner, 0x100002u);
    EXPECT_EQ(std::get<Tree>(got[3]).nodes[0].text, std::string("a\0b", 3));
    EXPECT_EQ(Encode(got), bytes);

    const std::vector<ToProgram> to_program = {
        HookChain{{HookInfo{1, 42, "VELKRINP", "GENERICHOOKPROC"}, HookInfo{2, 43, "T", "E"}}},
        Input{0x100001, 0x7A, 0x3F000042, 0x00240000, 77, -5, 6},
        Tree{9, kOk, {TreeNode{1, 0, 2, "#1", 3, 4, 5, 6, 7, 1, 1, 0xFF, "t"}}},
    };
    const auto program_bytes = Encode(to_program);
    std::vector<ToProgram> program_got;
    ASSERT_TRUE(DecodePacket(program_bytes.data(), program_bytes.size(), program_got, error)) << error;
    ASSERT_EQ(program_got.size(), to_program.size());
    EXPECT_EQ(std::get<HookChain>(program_got[0]).hooks[0].entry, "GENERICHOOKPROC");
    EXPECT_EQ(std::get<Input>(program_got[1]).y, 6);
    EXPECT_EQ(Encode(program_got), program_bytes);
}

// Each side decodes what travels to it: a well-formed message of another direction is unknown there.
TEST(Codec, AMessageOfAnotherDirectionIsUnknown)
{
    std::string error;
    const auto welcome = Encode(std::vector<ToProgram>{Welcome{1, 640, 480}});
    std::vector<ToDesktop> at_desktop;
    EXPECT_FALSE(DecodePacket(welcome.data(), welcome.size(), at_desktop, error));
    EXPECT_EQ(error, "frame of type 40 is malformed or unknown");
    std::vector<ToTool> at_tool;
    EXPECT_FALSE(DecodePacket(welcome.data(), welcome.size(), at_tool, error));
    const auto hello = Encode(std::vector<ToDesktop>{Hello{kVersion, 1}});
    std::vector<ToProgram> at_program;
    EXPECT_FALSE(DecodePacket(hello.data(), hello.size(), at_program, error));
    // An answer travels both ways.
    const auto done = Encode(std::vector<ToDesktop>{Done{3, kOk}});
    EXPECT_TRUE(DecodePacket(done.data(), done.size(), at_desktop, error)) << error;
    EXPECT_TRUE(DecodePacket(done.data(), done.size(), at_program, error)) << error;
    EXPECT_TRUE(DecodePacket(done.data(), done.size(), at_tool, error)) << error;
}

// Each case breaks one well-formed packet in one way; every one must be refused as a whole.
TEST(Codec, MalformedPacketsAreRefused)
{
    const auto good = Encode(std::vector<ToDesktop>{TopTitle{7, "title"}, TopDestroy{7}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header cut short", {good.begin(), good.begin() + 5}});
    cases.push_back({"payload cut short", {good.begin(), good.end() - 1}});
    auto extra = good;
    extra.push_back(0);
    cases.push_back({"trailing byte", extra});
    auto unknown = good;
    unknown[4] = 0xEE;
    cases.push_back({"unknown type", unknown});
    auto reserved = good;
    reserved[6] = 1;
    cases.push_back({"reserved bits set", reserved});
    auto long_string = good;
    long_string[8 + 4] = 0xFF; // the title's length, past the frame
    cases.push_back({"string longer than its frame", long_string});
    auto short_frame = good;
    short_frame[0] -= 1; // the first frame claims one byte less than its fields need
    cases.push_back({"frame shorter than its fields", short_frame});
    auto many = Encode(std::vector<ToProgram>{HookChain{}});
    const std::uint32_t count = 0x7FFFFFFF;
    std::memcpy(many.data() + sizeof(FrameHeader), &count, sizeof count);
    cases.push_back({"absurd item count", many});

    // Whichever way it travels.
    for (const auto& c : cases) {
        std::vector<ToDesktop> at_desktop;
        std::vector<ToProgram> at_program;
        std::string error, program_error;
        EXPECT_FALSE(DecodePacket(c.bytes.data(), c.bytes.size(), at_desktop, error)) << c.what;
        EXPECT_FALSE(DecodePacket(c.bytes.data(), c.bytes.size(), at_program, program_error)) << c.what;
        EXPECT_TRUE(at_desktop.empty() && at_program.empty()) << c.what;
        EXPECT_FALSE(error.empty() || program_error.empty()) << c.what;
    }
}

// Records that take a few bytes on the wire and many more in memory come in bounded numbers: a
// path of empty menu texts is refused past the deepest menu, before anything is made of it.
TEST(Codec, ListsOfSmallRecordsAreBoundedBeforeTheyAreMade)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool to_desktop;
        bool taken;
    };
    const auto path = [](std::size_t n) { return std::vector<ItemText>(n); };
    const auto hooks = [](std::size_t n) { return std::vector<HookInfo>(n, HookInfo{1, 2, "M", "E"}); };
    const Case cases[] = {
        {"the longest path", Encode(std::vector<ToDesktop>{ChooseMenu{1, 2, path(ItemText::kMaxCount)}}), true, true},
        {"a path too long", Encode(std::vector<ToDesktop>{ChooseMenu{1, 2, path(ItemText::kMaxCount + 1)}}), true, false},
        {"a forwarded path too long", Encode(std::vector<ToProgram>{DoChooseMenu{1, 2, path(ItemText::kMaxCount + 1)}}),
         false, false},
        {"the longest chain", Encode(std::vector<ToProgram>{HookChain{hooks(kMaxHooks)}}), false, true},
        {"a chain too long", Encode(std::vector<ToProgram>{HookChain{hooks(kMaxHooks + 1)}}), false, false},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<ToDesktop> at_desktop;
        std::vector<ToProgram> at_program;
        const bool taken = c.to_desktop ? DecodePacket(c.bytes.data(), c.bytes.size(), at_desktop, error)
                                        : DecodePacket(c.bytes.data(), c.bytes.size(), at_program, error);
        EXPECT_EQ(taken, c.taken) << c.what << ": " << error;
    }
}

// Each hook holds 160 bytes of text, so 1000 of them need over 160000 bytes against a limit of
// 65536. The buffer must stay empty, with no partial frame left in it.
TEST(Codec, OversizedMessageIsNotEncoded)
{
    std::vector<std::uint8_t> bytes;
    HookChain chain;
    for (int i = 0; i < 1000; ++i)
        chain.hooks.push_back(HookInfo{1, 2, std::string(60, 'M'), std::string(100, 'E')});
    EXPECT_FALSE(AppendFrame(bytes, chain));
    EXPECT_TRUE(bytes.empty());
}

} // namespace
} // namespace pm::protocol
