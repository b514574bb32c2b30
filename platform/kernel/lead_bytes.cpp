/*
 * Looks up a code page's lead-byte ranges in a fixed table, and reads the system code page from
 * the environment afresh on each call.
 */
#include "lead_bytes.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pm {

namespace {

constexpr unsigned kDefaultCodePage = 437;

constexpr LeadByteRange kShiftJis[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
// Simplified and traditional Chinese, Korean.
constexpr LeadByteRange kHighHalf[] = {{0x81, 0xFE}};

// The spans point into the static arrays above, so ranges handed to a caller stay valid while the
// program runs.
struct CodePageRanges {
    unsigned code_page;
    LeadByteRanges ranges;
};

constexpr CodePageRanges kDoubleByteCodePages[] = {
    {932, kShiftJis}, {942, kShiftJis}, {943, kShiftJis},
    {936, kHighHalf}, {949, kHighHalf}, {950, kHighHalf}, {1386, kHighHalf},
};

std::atomic<bool> g_reported{false};

} // namespace

LeadByteRanges LeadByteRangesOf(unsigned code_page)
{
    for (const CodePageRanges& entry : kDoubleByteCodePages) {
        if (entry.code_page == code_page)
            return entry.ranges;
    }
    return {};
}

unsigned SystemCodePage()
{
    const char* text = std::getenv("PM_CODEPAGE");
    if (!text || !*text)
        return kDefaultCodePage;
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    // Parsing must use up the whole text: "932x" stops at the x and gives 437, as does 70000,
    // which is above 65535.
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error == std::errc() && rest == end && value > 0 && value <= 65535)
        return value;
    // exchange returns the old value, so just one of several racing threads prints.
    if (!g_reported.exchange(true))
        std::fprintf(stderr, "pm: PM_CODEPAGE=\"%s\" is not a code page number; using %u.\n", text,
                     kDefaultCodePage);
    return kDefaultCodePage;
}

} // namespace pm
