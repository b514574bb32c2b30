/*
 * Checks the codec from both ends: messages are encoded into one packet and decoded again, damaged
 * packets are refused, and a message over the frame limit is not encoded. The damaged cases start
 * from valid encodings and alter bytes at fixed offsets, so they depend on the header layout: size
 * at 0, type at 4, reserved at 6, payload from 8.
 */
#include "codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pm::protocol {
namespace {

// Appends the frames back to back in one buffer, which is the form a packet has on the wire.
std::vector<std::uint8_t> Encode(const std::vector<Message>& messages)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& m : messages)
        EXPECT_TRUE(AppendFrame(bytes, m));
    return bytes;
}

TEST(Codec, PacketOfSeveralMessagesRoundTrips)
{
    // The samples cover nested lists, a negative coordinate, values with the top bit set and a
    // text with a zero byte inside, which must not end the string early.
    const std::vector<Message> sent = {
        Hello{kVersion, 1},
        TopCreate{0x100001, 0x80000000u, 0x100002, 1, 10, 20, 300, 200, "kardoclass", "Sample"},
        HookChain{{HookInfo{1, 42, "VELKRINP", "GENERICHOOKPROC"}, HookInfo{2, 43, "T", "E"}}},
        Input{0x100001, 0x7A, 0x3F000042, 0x00240000, 77, -5, 6},
        TopState{0x100001, 0x100002, 0},
        Tree{9, kOk, {TreeNode{1, 0, 2, "#1", 3, 4, 5, 6, 7, 1, 1, 0xFF, std::string("a\0b", 3)}}},
    };
    const auto bytes = Encode(sent);
    std::vector<Message> got;
    std::string error;
    ASSERT_TRUE(DecodePacket(bytes.data(), bytes.size(), got, error)) << error;
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(std::get<TopCreate>(got[1]).class_name, "kardoclass");
    EXPECT_EQ(std::get<HookChain>(got[2]).hooks[0].entry, "GENERICHOOKPROC");
    EXPECT_EQ(std::get<Input>(got[3]).y, 6);
    EXPECT_EQ(std::get<TopCreate>(got[1]).owner, 0x100002u);
    EXPECT_EQ(std::get<TopState>(got[4]).owner, 0x100002u);
    EXPECT_EQ(std::get<Tree>(got[5]).nodes[0].text, std::string("a\0b", 3));
    // Encoding the result again and comparing bytes covers the fields not checked one by one
    // above.
    EXPECT_EQ(Encode(got), bytes);
}

// Each case breaks one well-formed packet in one way; every one must be refused as a whole.
TEST(Codec, MalformedPacketsAreRefused)
{
    // Two frames, so that damage to the second can show whether the first is still handed out.
    const auto good = Encode({TopTitle{7, "title"}, TopDestroy{7}});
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
    // An empty chain's payload starts with its item count, so the count lies right after the
    // header. It then claims 2147483647 hooks with no bytes behind them.
    auto many = Encode({HookChain{}});
    const std::uint32_t count = 0x7FFFFFFF;
    std::memcpy(many.data() + sizeof(FrameHeader), &count, sizeof count);
    cases.push_back({"absurd item count", many});

    for (const auto& c : cases) {
        std::vector<Message> got;
        std::string error;
        EXPECT_FALSE(DecodePacket(c.bytes.data(), c.bytes.size(), got, error)) << c.what;
        // In the cut-short payload case the first frame is intact, yet its message must not be
        // delivered either.
        EXPECT_TRUE(got.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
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
