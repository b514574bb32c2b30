// Text in the platform's code pages and in UTF-8. Programs and windows keep single-byte text of a
// code page (the system's is 850); people, terminals and the host speak UTF-8. Every conversion
// between the two goes through here, and so through the host's iconv.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pm::text {

inline constexpr std::uint16_t kSystemCodePage = 850;

// A UTF-8 text in a code page's bytes, or where it stopped.
struct Encoded {
    std::string bytes;                           // the whole text, when ok()
    std::size_t failed_at = std::string::npos;   // offset in the UTF-8 of the first character not converted
    std::string character;                       // its UTF-8, or the byte that is not UTF-8
    char32_t code_point = 0;
    bool not_utf8 = false;                       // the text is not UTF-8 at failed_at

    bool ok() const { return failed_at == std::string::npos; }
    // The character that stopped it, for people: "€" (U+20AC), or "the byte 0xE9" for broken UTF-8.
    std::string Describe() const;
};

class CodePage {
public:
    // The single-byte code page of that number as the host's converter knows it (IBMnnn or CPnnn);
    // null when it knows none. Made once per number, kept for the whole run, safe from any thread.
    static const CodePage* Find(std::uint16_t number);
    // Code page 850, which the host is required to know.
    static const CodePage& System();

    std::uint16_t number() const { return number_; }

    // The character of one byte as UTF-8; empty when the byte stands for none in this page.
    std::string_view Utf8(unsigned char byte) const { return utf8_[byte]; }
    // Bytes of this page as UTF-8; bytes that stand for no character are left out.
    std::string ToUtf8(std::string_view bytes) const;
    // UTF-8 as bytes of this page; stops at the first character the page lacks or at broken UTF-8.
    Encoded FromUtf8(std::string_view utf8) const;
    // UTF-8 as bytes of this page, whole, for a text that must come through (what another program
    // of the host copied): a character the page lacks becomes the host's nearest form in it ("“"
    // as '"', "€" as "EUR") or '?', and so does each byte that is not UTF-8.
    std::string FromUtf8Nearest(std::string_view utf8) const;

    CodePage(std::uint16_t number, std::string iconv_name);

private:
    std::uint16_t number_;
    std::string iconv_name_;
    std::array<std::string, 256> utf8_;
};

// "U+20AC".
std::string CodePointName(char32_t c);

} // namespace pm::text
