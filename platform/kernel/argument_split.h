// How a started program's argument string becomes its argument vector.
#pragma once

#include "lead_bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace pm {

// Runs of blanks and tabs separate arguments. A double quote switches quoting on or off and is
// dropped; while quoting, blanks and tabs belong to the argument, and "" alone is an empty argument.
// n backslashes directly before a double quote give n/2 backslashes, and for odd n a literal double
// quote that does not switch quoting; other backslashes stand for themselves. A lead byte takes the
// byte after it along, so that byte is never a blank, tab, quote or backslash.
std::vector<std::string> SplitArguments(std::string_view text, LeadByteRanges lead_bytes);

} // namespace pm
