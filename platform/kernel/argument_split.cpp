/*
 * Works in one pass: each round consumes a blank, a lead-byte pair, a whole backslash run, a quote
 * or an ordinary byte, while current collects the argument until an unquoted blank or the end
 * closes it.
 */
#include "argument_split.h"

namespace pm {

std::vector<std::string> SplitArguments(std::string_view text, LeadByteRanges lead_bytes)
{
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false; // a quote alone starts an argument, so emptiness cannot tell
    bool quoting = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!quoting && (c == ' ' || c == '\t')) {
            if (in_argument)
                arguments.push_back(std::move(current));
            // The move leaves current unspecified, so it is emptied before reuse.
            current.clear();
            in_argument = false;
            ++i;
            continue;
        }
        in_argument = true;
        if (IsLeadByte(static_cast<unsigned char>(c), lead_bytes)) {
            // substr clamps, so a lead byte in last place is copied alone; i then passes the size
            // by one, which ends the loop.
            current += text.substr(i, 2);
            i += 2;
        } else if (c == '\\') {
            // A run that reaches the end yields npos, which min turns into the size.
            const size_t run_end = std::min(text.find_first_not_of('\\', i), text.size());
            const size_t run = run_end - i;
            if (run_end < text.size() && text[run_end] == '"') {
                current.append(run / 2, '\\');
                // Three backslashes and a quote give one backslash and a literal quote.
                if (run % 2 == 1) {
                    current += '"';
                    i = run_end + 1;
                } else {
                    i = run_end; // the quote switches quoting on the next round
                }
            } else {
                current.append(run, '\\');
                i = run_end;
            }
        } else if (c == '"') {
            quoting = !quoting;
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    // An unclosed quote still yields its argument.
    if (in_argument)
        arguments.push_back(std::move(current));
    return arguments;
}

} // namespace pm
