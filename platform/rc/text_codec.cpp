#include "text_codec.h"

#include "code_page.h"

#include <cctype>

namespace pm::rc {

namespace {

// With the opening quote at column 10, offset 3 gives column 14.
Location At(const Token& string, std::size_t offset)
{
    Location at = string.at;
    at.column += 1 + static_cast<int>(offset);  // past the opening quote
    return at;
}

// Gives -1 for a character that is no hex digit. The casts matter because the ctype functions are
// undefined for negative char values.
int HexDigit(char c)
{
    if (std::isdigit(static_cast<unsigned char>(c)))
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One UTF-8 character in the code page's single byte.
char Convert(const Token& string, std::size_t offset, const std::string& character, std::uint16_t codepage)
{
    const text::CodePage* page = text::CodePage::Find(codepage);
    if (!page)
        throw CompileError(At(string, offset), "This string holds characters beyond ASCII, and pmrc cannot convert "
                                               "text to code page " + std::to_string(codepage));
    const text::Encoded encoded = page->FromUtf8(character);
    if (!encoded.ok() || encoded.bytes.size() != 1)
        throw CompileError(At(string, offset), "The character " + character + " has no place in code page " +
                                                   std::to_string(codepage));
    return encoded.bytes[0];
}

} // namespace

std::string DecodeString(const Token& string, std::uint16_t codepage)
{
    const std::string& raw = string.text;
    std::string out;
    // No increment here: each branch moves i past what it consumed.
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x80) {
            // A whole UTF-8 sequence: its lead byte gives its length.
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            // A stray continuation byte gets length 1 and fails here, as does a sequence cut off
            // by the string's end. For C3 A9 the length is 2, and code page 850 gives the byte 82.
            bool valid = length > 1 && i + length <= raw.size();
            for (std::size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
            if (!valid)
                throw CompileError(At(string, i), "The script is not UTF-8 here");
            out += Convert(string, i, raw.substr(i, length), codepage);
            i += length;
            continue;
        }
        if (c != '\\') {
            out += raw[i++];
            continue;
        }
        // Kept because i moves on while the escape is read, and errors must point at its
        // backslash.
        const std::size_t escape = i;
        if (i + 1 >= raw.size())
            throw CompileError(At(string, escape), "A backslash ends this string; write \\\\ for a backslash");
        const char e = raw[i + 1];
        i += 2;
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '?': out += '?'; break;
        case 'x': {
            int value = 0, digits = 0;
            // Stops after two digits, so \x414 is the byte 41 followed by the character 4.
            while (digits < 2 && i < raw.size() && HexDigit(raw[i]) >= 0) {
                value = value * 16 + HexDigit(raw[i++]);
                ++digits;
            }
            if (digits == 0)
                throw CompileError(At(string, escape), "\\x needs one or two hexadecimal digits after it");
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0', digits = 1;
                while (digits < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
                    value = value * 8 + (raw[i++] - '0');
                    ++digits;
                }
                // Three octal digits can exceed a byte: \377 is 255 and passes, \400 is 256 and
                // does not.
                if (value > 0xFF)
                    throw CompileError(At(string, escape), "The escape \\" + raw.substr(escape + 1, i - escape - 1) +
                                                               " is more than one byte");
                out += static_cast<char>(value);
                break;
            }
            throw CompileError(At(string, escape), std::string("\\") + e + " is not an escape pmrc knows");
        }
    }
    return out;
}

} // namespace pm::rc
