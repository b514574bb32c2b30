// The desktop's clipboard through pmctl and through the protocol: one text that any peer sets and
// reads, kept after whoever set it has gone, bounded so that its answer always travels, and left as
// it was by every text that is refused.
#include "desktop_fixture.h"

#include "connection_to_desktop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace pm::test {
namespace {

using namespace pm::protocol;

std::string Letters(std::size_t length)
{
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class Clipboard : public ::testing::Test {
protected:
    std::string Read()
    {
        const auto out = desktop_.Pmctl({"clipboard"});
        EXPECT_EQ(out.status, 0) << out.err;
        return out.out;
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = files_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The answer to req, or nothing when the connection ended first.
    static std::optional<ToolConnection::Received> Ask(ToolConnection& tool, const ToDesktop& request, std::uint32_t req)
    {
        if (!tool.Send(request))
            return std::nullopt;
        while (auto r = tool.Receive(kPatienceMs)) {
            const std::uint32_t got = std::visit([](const auto& m) -> std::uint32_t {
                if constexpr (requires { m.req; })
                    return m.req;
                else
                    return 0;
            }, r->message);
            if (got == req)
                return r;
        }
        return std::nullopt;
    }

    static std::string TextOf(const std::optional<ToolConnection::Received>& r)
    {
        const Text* text = r ? std::get_if<Text>(&r->message) : nullptr;
        return text ? text->text : "(no text)";
    }

    Desktop desktop_;
    std::string Fifo(const std::string& name)
    {
        const std::string path = files_.path() + "/" + name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // A file of size bytes that takes no room: pmctl must refuse it by its size.
    std::string Sparse(const std::string& name, std::int64_t size)
    {
        const std::string path = File(name, "");
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    }

    ScopedTempDir files_;
};

TEST_F(Clipboard, PmctlSetsAndReadsTheDesktopsText)
{
    EXPECT_EQ(Read(), "") << "nothing set yet";
    ASSERT_EQ(desktop_.Pmctl({"clipboard", "--set", "first line\r\nsecond \"quoted\""}).status, 0);
    // The pmctl that set it has ended: the desktop keeps the text for the next reader.
    EXPECT_EQ(Read(), "first line\r\nsecond \"quoted\"");
    const auto json = desktop_.Pmctl({"--json", "clipboard"});
    EXPECT_EQ(json.out, "{\"text\":\"first line\\r\\nsecond \\\"quoted\\\"\"}\n");
    // From a file, byte for byte; from standard input (here empty).
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        bytes += static_cast<char>(c);
    ASSERT_EQ(desktop_.Pmctl({"--raw", "clipboard", "--set-file", File("bytes", bytes)}).status, 0);
    EXPECT_EQ(desktop_.Pmctl({"--raw", "clipboard"}).out, bytes);
    // Larger than a frame: whole both ways, through the desktop's memory files.
    const std::string large = Letters(3 * kMaxFrame + 7);
    ASSERT_EQ(desktop_.Pmctl({"clipboard", "--set-file", File("large", large)}).status, 0);
    EXPECT_TRUE(Read() == large) << "not whole";
    ASSERT_EQ(desktop_.Pmctl({"clipboard", "--set-file", "-"}).status, 0);
    EXPECT_EQ(Read(), "");
}

// A text past the bound, or with a zero byte, or from a file that cannot be read: pmctl says why
// and the clipboard keeps its text.
TEST_F(Clipboard, PmctlRefusesWhatTheClipboardCannotHoldAndChangesNothing)
{
    ASSERT_EQ(desktop_.Pmctl({"clipboard", "--set", "kept"}).status, 0);

    const struct {
        std::vector<std::string> args;
        std::string error;
    } refusals[] = {
        {{"clipboard", "--set-file", File("over", Letters(kMaxClipboard + 1))},
         "the text is larger than the " + std::to_string(kMaxClipboard) + " bytes that the clipboard holds"},
        {{"clipboard", "--set-file", File("zero", std::string("a\0b", 3))}, "the text holds a zero byte"},
        {{"clipboard", "--set-file", files_.path() + "/missing"},
         "cannot read " + files_.path() + "/missing: No such file or directory"},
        {{"clipboard", "--set-file", files_.path()}, "cannot read " + files_.path() + ": it is not a file: it is a folder"},
        // Neither waits for a writer nor is read before it is refused.
        {{"clipboard", "--set-file", Fifo("fifo")}, "cannot read " + files_.path() + "/fifo: it is not a file: it is a FIFO"},
        {{"clipboard", "--set-file", Sparse("huge", std::int64_t{1} << 32)},
         "cannot read " + files_.path() + "/huge: it is larger than " + std::to_string(3 * kMaxClipboard) + " bytes"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.error);
        const auto out = desktop_.Pmctl(r.args);
        EXPECT_EQ(out.status, 1);
        EXPECT_NE(out.err.find(r.error), std::string::npos) << out.err;
        EXPECT_EQ(Read(), "kept");
    }
    EXPECT_EQ(desktop_.Pmctl({"clipboard", "--set", "a", "--set-file", "b"}).status, 2) << "one or the other";
}

// At the bound a text travels whole both ways. A peer that sends what pmctl would refuse is
// answered, not dropped, and changes nothing. (Spoken to directly: a tool's answers wait here as
// long as a loaded machine needs, where pmctl gives up after a few seconds.)
TEST_F(Clipboard, TheDesktopHoldsTextsUpToTheBoundAndRefusesTheRest)
{
    std::string error;
    ToolConnection tool(desktop_.socket_path(), error);
    ASSERT_TRUE(tool.is_open()) << error;
    const auto ask = [&](const ToDesktop& request, std::uint32_t req) { return Ask(tool, request, req); };
    const std::string at_bound = Letters(kMaxClipboard), over = Letters(kMaxClipboard + 1), kept = "kept",
                      zero("a\0b", 3);
    // Each text sent, the answer, and what the clipboard holds then.
    const struct {
        const std::string* text;
        std::uint8_t status;
        const std::string* then;
    } cases[] = {
        {&at_bound, kOk, &at_bound},
        {&over, kTooLarge, &at_bound},
        {&kept, kOk, &kept},
        {&zero, kRefused, &kept},
    };
    std::uint32_t req = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text->size());
        const auto done = ask(SetClipboard{req, *c.text}, req);
        ++req;
        ASSERT_TRUE(done && std::holds_alternative<Done>(done->message));
        EXPECT_EQ(std::get<Done>(done->message).status, c.status);
        const auto text = ask(QueryClipboard{req}, req);
        ++req;
        ASSERT_TRUE(text && std::holds_alternative<Text>(text->message));
        EXPECT_TRUE(std::get<Text>(text->message).text == *c.then) << std::get<Text>(text->message).text.size();
    }
    EXPECT_TRUE(desktop_.running());
}

// The primary selection (what an edit field selected last) is a text beside the clipboard, set by
// a program without waiting for an answer; a selection that the protocol does not know breaks it.
TEST_F(Clipboard, ThePrimarySelectionIsATextBesideTheClipboard)
{
    std::string error;
    ToolConnection tool(desktop_.socket_path(), error);
    ASSERT_TRUE(tool.is_open()) << error;
    ASSERT_TRUE(Ask(tool, SetClipboard{1, "copied"}, 1));
    ASSERT_TRUE(Ask(tool, SetClipboard{2, "selected", kPrimary}, 2));
    EXPECT_EQ(TextOf(Ask(tool, QueryClipboard{3}, 3)), "copied");
    EXPECT_EQ(TextOf(Ask(tool, QueryClipboard{4, kPrimary}, 4)), "selected");
    ASSERT_TRUE(tool.Send(SetClipboard{0, "selected again", kPrimary}));
    EXPECT_EQ(TextOf(Ask(tool, QueryClipboard{5, kPrimary}, 5)), "selected again");
    EXPECT_EQ(TextOf(Ask(tool, QueryClipboard{6}, 6)), "copied");

    EXPECT_FALSE(Ask(tool, SetClipboard{7, "neither", 2}, 7)) << "a third selection was answered";
    EXPECT_TRUE(desktop_.running());
    EXPECT_EQ(Read(), "copied");
}

} // namespace
} // namespace pm::test
