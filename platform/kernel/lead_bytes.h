// Which bytes start a double-byte character, by the code page of the system's country information.
#pragma once

#include <span>

namespace pm {

struct LeadByteRange {
    unsigned char first;
    unsigned char last;
};

using LeadByteRanges = std::span<const LeadByteRange>;

// Empty for single-byte code pages, and for code pages the table does not know.
LeadByteRanges LeadByteRangesOf(unsigned code_page);

// $PM_CODEPAGE, else 437. A value that is not a code page number is reported once on standard error
// and replaced by 437.
unsigned SystemCodePage();

inline bool IsLeadByte(unsigned char byte, LeadByteRanges ranges)
{
    for (const LeadByteRange& range : ranges) {
        if (byte >= range.first && byte <= range.last)
            return true;
    }
    return false;
}

} // namespace pm
