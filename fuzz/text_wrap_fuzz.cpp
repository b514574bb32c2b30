// libFuzzer target: word wrap of a message box's text. The first byte chooses the width, the rest
// is the text. Every line fits the width unless it is a single character, the lines hold the text
// in order less the blanks and line ends they break at, and the work is linear: the wrap asks for
// at most two advances per byte, whatever the text.
#include "text_wrap.h"

#include <cstdlib>
#include <string_view>

namespace {

// Advances as a font gives them: the control bytes none, the rest from 1 to 12 pixels.
LONG Advance(unsigned char b) { return b < 0x20 ? 0 : 1 + b % 12; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const LONG width = data[0] * 2;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t steps = 0;
    const auto lines = pm::controls::WrapText(text, width, [&steps](unsigned char b) {
        ++steps;
        return Advance(b);
    });
    if (steps > 2 * text.size())
        std::abort();
    std::size_t at = 0; // in text
    for (const std::string& line : lines) {
        LONG used = 0;
        for (char ch : line)
            used += Advance(static_cast<unsigned char>(ch));
        if (used > width && line.size() > 1)
            std::abort();
        // What lies between two lines is blanks and at most one line end.
        while (at < text.size() && text.compare(at, line.size(), line) != 0 &&
               (text[at] == ' ' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        if (text.compare(at, line.size(), line) != 0)
            std::abort();
        at += line.size();
    }
    return 0;
}
