// libFuzzer target on the splitting of a started program's argument string. The first byte picks the
// code page (single-byte, Shift-JIS or the high-half double-byte ones), the rest is the string. The
// split never crashes or reads past the string, never makes bytes up, and its arguments, quoted by
// the splitter's own rules and joined by blanks, split back into the same arguments.
#include "argument_split.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The argument as one quoted word that the splitter reads back as it is; nothing when it cannot be
// written so (it ends with a lead byte that has no byte to take along).
std::optional<std::string> Quoted(const std::string& argument, pm::LeadByteRanges lead_bytes)
{
    std::string out = "\"";
    std::size_t backslashes = 0; // the run just written, doubled if a quote follows it
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const char c = argument[i];
        if (pm::IsLeadByte(static_cast<unsigned char>(c), lead_bytes)) {
            if (i + 1 == argument.size())
                return std::nullopt;
            out += argument.substr(i, 2);
            ++i;
            backslashes = 0;
        } else if (c == '\\') {
            out += c;
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes + 1, '\\');
            out += c;
            backslashes = 0;
        } else {
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes, '\\');
    out += '"';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr unsigned kCodePages[] = {437, 932, 936};
    const pm::LeadByteRanges lead_bytes = pm::LeadByteRangesOf(kCodePages[data[0] % 3]);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<std::string> arguments = pm::SplitArguments(text, lead_bytes);

    std::size_t length = 0;
    for (const std::string& argument : arguments)
        length += argument.size();
    if (length > text.size())
        std::abort();

    std::string joined;
    for (const std::string& argument : arguments) {
        const std::optional<std::string> quoted = Quoted(argument, lead_bytes);
        if (!quoted)
            return 0;
        joined += (joined.empty() ? "" : " ") + *quoted;
    }
    if (pm::SplitArguments(joined, lead_bytes) != arguments)
        std::abort();
    return 0;
}
