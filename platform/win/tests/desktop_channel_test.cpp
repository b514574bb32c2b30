// The roles reach the desktop through the channel they were given: here the clipboard's, against a
// channel that records what it is asked and answers as each case says, with no desktop at all.
#include "clipboard.h"
#include "desktop_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pm::win {
namespace {

using namespace protocol;

class RecordingChannel : public DesktopChannel {
public:
    explicit RecordingChannel(std::optional<ToProgram> answer) : answer_(std::move(answer))
    {
        previous_ = UseDesktopChannel(this);
    }
    ~RecordingChannel() override { UseDesktopChannel(previous_); }

    bool Send(const ToDesktop& message, int) override
    {
        sent.push_back(message);
        return true;
    }
    std::optional<ToProgram> Ask(const std::function<ToDesktop(std::uint32_t req)>& request) override
    {
        sent.push_back(request(7));
        return answer_;
    }

    std::vector<ToDesktop> sent;

private:
    std::optional<ToProgram> answer_;
    DesktopChannel* previous_;
};

TEST(DesktopChannel, TheClipboardSetsItsTextThroughTheChannel)
{
    const struct {
        const char* what;
        std::string text;
        std::optional<ToProgram> answer;
        bool asked, set;
    } cases[] = {
        {"held", "hello", Done{7, kOk}, true, true},
        {"refused by the desktop", "hello", Done{7, kRefused}, true, false},
        {"no answer", "hello", std::nullopt, true, false},
        {"a zero byte", std::string("a\0b", 3), Done{7, kOk}, false, false},
        {"over the bound", std::string(kMaxClipboard + 1, 'x'), Done{7, kOk}, false, false},
    };
    for (const auto& c : cases) {
        RecordingChannel channel(c.answer);
        EXPECT_EQ(SetClipboardText(c.text), c.set) << c.what;
        ASSERT_EQ(channel.sent.size(), c.asked ? 1u : 0u) << c.what;
        if (c.asked) {
            const auto* set = std::get_if<SetClipboard>(&channel.sent[0]);
            ASSERT_TRUE(set) << c.what;
            EXPECT_EQ(set->req, 7u);
            EXPECT_EQ(set->text, c.text);
        }
    }
}

TEST(DesktopChannel, TheClipboardReadsItsTextThroughTheChannel)
{
    const struct {
        const char* what;
        std::optional<ToProgram> answer;
        std::optional<std::string> text;
    } cases[] = {
        {"the text", Text{7, kOk, "abc"}, "abc"},
        {"too large", Text{7, kTooLarge, {}}, std::nullopt},
        {"no answer", std::nullopt, std::nullopt},
        {"an answer of another kind", Done{7, kOk}, std::nullopt},
    };
    for (const auto& c : cases) {
        RecordingChannel channel(c.answer);
        EXPECT_EQ(ClipboardText(), c.text) << c.what;
        ASSERT_EQ(channel.sent.size(), 1u) << c.what;
        EXPECT_TRUE(std::holds_alternative<QueryClipboard>(channel.sent[0])) << c.what;
    }
}

// Before the link gives itself, and when no channel is given, nothing reaches anyone.
TEST(DesktopChannel, WithoutAChannelEverythingIsRefused)
{
    DesktopChannel* previous = UseDesktopChannel(nullptr);
    EXPECT_FALSE(SendToDesktop(TopDestroy{1}));
    EXPECT_EQ(AskDesktop([](std::uint32_t req) { return SetClipboard{req, "x"}; }), std::nullopt);
    EXPECT_FALSE(SetClipboardText("x"));
    UseDesktopChannel(previous);
}

} // namespace
} // namespace pm::win
