// Text between the platform and the session: line ends, the code page, a zero byte.
#include "clipboards.h"

#include <gtest/gtest.h>

namespace pm::desktop {
namespace {

TEST(SessionText, ThePlatformsLineEndsLeaveAsOneLfAndTheCodePageAsUtf8)
{
    const struct {
        std::string platform, session;
    } cases[] = {
        {"one\r\ntwo", "one\ntwo"},
        {"one\rtwo\r", "one\ntwo\n"},         // a CR alone is a line end too
        {"\r\n\r\n", "\n\n"},                 // each CR LF one LF
        {"one\ntwo", "one\ntwo"},             // an LF stays
        {"caf\x82 \x9B", "café ø"},           // code page 850
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(SessionText(c.platform), c.session);
    }
}

TEST(PlatformText, TheSessionsTextComesWithCrLfInTheCodePageAndEndsAtAZeroByte)
{
    const struct {
        std::string session, platform;
        std::optional<std::size_t> cut_at;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n", std::nullopt},
        {"one\r\ntwo", "one\r\ntwo", std::nullopt},  // a CR LF already is one
        {"\n\n", "\r\n\r\n", std::nullopt},
        {"café — 5 €", "caf\x82 -- 5 EUR", std::nullopt},
        {std::string("before\0after\n", 13), "before", 6},
        {std::string("\0", 1), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const PlatformText text = PlatformTextOf(c.session);
        EXPECT_EQ(text.text, c.platform);
        EXPECT_EQ(text.cut_at, c.cut_at);
    }
}

} // namespace
} // namespace pm::desktop
