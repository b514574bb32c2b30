#include "text_wrap.h"

#include <algorithm>

namespace pm::controls {
namespace {

// One paragraph, without line ends, into lines. A line's width is the sum of its bytes' advances,
// so it is added up as the scan goes instead of measured again for every word: the scan of a line
// stops at the first byte that does not fit, and only the bytes from its last fitting word to that
// byte are scanned again, by the next line.
void WrapParagraph(std::string_view p, LONG width, const ByteAdvance& advance, std::vector<std::string>& lines)
{
    const std::size_t n = p.size();
    if (n == 0) {
        lines.emplace_back();
        return;
    }
    std::size_t start = 0;
    while (start < n) {
        std::size_t fit = std::string_view::npos; // end of the last word that fits
        std::size_t over = n;                     // the first byte that does not fit
        std::size_t blank = n;                    // the first blank after the line's first byte
        LONG used = 0;
        for (std::size_t j = start; j < n; ++j) {
            used += advance(static_cast<unsigned char>(p[j]));
            if (used > width) {
                over = j;
                break;
            }
            if (j > start && p[j] == ' ' && blank == n)
                blank = j;
            // A word ends here, or blanks run to the paragraph's end.
            if (j + 1 == n || (p[j] != ' ' && p[j + 1] == ' '))
                fit = j + 1;
        }
        if (fit == std::string_view::npos) {
            // A word wider than a line on its own: as many of its characters as fit, at least one.
            fit = std::max(start + 1, std::min(over, blank));
        }
        lines.emplace_back(p.substr(start, fit - start));
        start = fit;
        while (start < n && p[start] == ' ')
            ++start;
    }
}

} // namespace

std::vector<std::string> WrapText(std::string_view text, LONG width, const ByteAdvance& advance)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        if (i == text.size() && start == i && i > 0)
            break; // a line end at the very end starts no line of its own
        WrapParagraph(text.substr(start, i - start), width, advance, lines);
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

} // namespace pm::controls
