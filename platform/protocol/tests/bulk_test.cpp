#include "bulk.h"
#include "codec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pm::protocol {
namespace {

template <class Message> std::vector<std::uint8_t> FrameOf(const Message& message)
{
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(AppendFrame(frame, message, kMaxBulk));
    return frame;
}

TEST(Bulk, AMessageLargerThanAFrameComesBackWhole)
{
    const Text sent{7, kOk, std::string(3 * kMaxFrame, 'x')};
    const auto frame = FrameOf(sent);
    const UniqueFd fd = WrapBulk(frame);
    ASSERT_TRUE(fd);
    std::string error;
    const auto got = OpenBulk<ToTool>(Bulk{static_cast<std::uint32_t>(frame.size())}, fd.get(), error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(std::get<Text>(*got).text, sent.text);
    // Sealed against every change: the sender cannot alter what the receiver decodes.
    EXPECT_LT(::write(fd.get(), "y", 1), 0);
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, fd.get(), 0), MAP_FAILED);
}

TEST(Bulk, MalformedFilesAreRefused)
{
    const auto frame = FrameOf(Text{1, kOk, "hello"});
    struct Case {
        const char* what;
        UniqueFd fd;
        std::uint32_t size;
    };
    std::vector<Case> cases;
    UniqueFd unsealed(::memfd_create("unsealed", MFD_CLOEXEC));
    EXPECT_EQ(::write(unsealed.get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    cases.push_back({"not sealed", std::move(unsealed), static_cast<std::uint32_t>(frame.size())});
    cases.push_back({"size not the one announced", WrapBulk(frame), static_cast<std::uint32_t>(frame.size() - 1)});
    auto trailing = frame;
    trailing.push_back(0);
    cases.push_back({"frame shorter than its file", WrapBulk(trailing), static_cast<std::uint32_t>(trailing.size())});
    const auto nested = FrameOf(Bulk{10});
    cases.push_back({"a message with a descriptor of its own", WrapBulk(nested), static_cast<std::uint32_t>(nested.size())});
    cases.push_back({"no file at all", UniqueFd{}, static_cast<std::uint32_t>(frame.size())});
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(OpenBulk<ToTool>(Bulk{c.size}, c.fd.get(), error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    EXPECT_FALSE(WrapBulk(std::vector<std::uint8_t>(kMaxBulk + 1)));
}

} // namespace
} // namespace pm::protocol
