#include "lexer.h"

#include <cctype>
#include <cstdio>

namespace pm::rc {

namespace {

bool IsNameStart(char c)
{
    // The cast is needed because a byte above 0x7F is negative where char is signed, and isalpha
    // is undefined for such values.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Describe(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (std::isprint(u))
        return std::string("The character '") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", u);
    return std::string("The byte ") + hex;
}

} // namespace

Token Lexer::Next()
{
    SkipBlanksAndComments();
    Token token;
    token.at = Here();
    token.starts_line = line_start_;
    line_start_ = false;
    if (pos_ >= text_.size())
        return token;
    const char c = text_[pos_];
    const int after_include = after_include_;
    after_include_ = 0;
    if (after_include == 2 && c == '<') {
        ReadHeaderName(token);
    } else if (IsNameStart(c)) {
        token.kind = TokenKind::Identifier;
        while (pos_ < text_.size() && IsNameChar(text_[pos_]))
            token.text += Take();
        if (after_include == 1 && token.text == "include")
            after_include_ = 2;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
        ReadNumber(token);
    } else if (c == '"') {
        ReadString(token);
    } else if (std::isprint(static_cast<unsigned char>(c))) {
        // Marks the grammar has no use for still make tokens, so that headers may carry C in their
        // skipped parts and #error any text; the parser refuses them in place.
        token.kind = TokenKind::Punct;
        token.text = Take();
        if (c == '#' && token.starts_line)
            after_include_ = 1;
    } else {
        throw CompileError(token.at, Describe(c) + " cannot start anything in a resource script");
    }
    return token;
}

// The platform's own text ends its lines with CR alone; a CR directly before an LF is one line end.
char Lexer::Take()
{
    const char c = text_[pos_++];
    const bool line_end = c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'));
    if (line_end) {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    return c;
}

void Lexer::SkipBlanksAndComments()
{
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (AtLineEnd()) {
            line_start_ = true;
            Take();
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            Take();
        } else if (text_.compare(pos_, 2, "//") == 0) {
            while (pos_ < text_.size() && !AtLineEnd())
                Take();
        } else if (text_.compare(pos_, 2, "/*") == 0) {
            const Location start = Here();
            Take();
            Take();
            while (pos_ < text_.size() && text_.compare(pos_, 2, "*/") != 0)
                Take();
            if (pos_ >= text_.size())
                throw CompileError(start, "This comment is not closed with */ before the end of the file");
            Take();
            Take();
        } else {
            return;
        }
    }
}

// Decimal, 0x hexadecimal or 0 octal, as in C, with U and L suffixes; at most 32 bits.
void Lexer::ReadNumber(Token& token)
{
    token.kind = TokenKind::Number;
    while (pos_ < text_.size() && IsNameChar(text_[pos_]))
        token.text += Take();
    std::string digits = token.text;
    while (!digits.empty() &&
           (digits.back() == 'u' || digits.back() == 'U' || digits.back() == 'l' || digits.back() == 'L'))
        digits.pop_back();
    int base = 10;
    std::size_t first = 0;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        first = 2;
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        first = 1;
    }
    std::uint64_t value = 0;
    bool ok = first < digits.size();
    for (std::size_t i = first; ok && i < digits.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                      : 99;
        ok = digit < base;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            throw CompileError(token.at, "The number " + token.text + " does not fit in 32 bits");
    }
    if (!ok)
        throw CompileError(token.at, "\"" + token.text + "\" is not a number");
    token.value = static_cast<std::int64_t>(value);
}

void Lexer::ReadHeaderName(Token& token)
{
    token.kind = TokenKind::HeaderName;
    Take();
    while (pos_ < text_.size() && text_[pos_] != '>' && !AtLineEnd())
        token.text += Take();
    if (pos_ >= text_.size() || text_[pos_] != '>')
        throw CompileError(token.at, "This header name is not closed with > before the end of its line");
    Take();
}

// The raw body between the quotes; escapes are read when the code page is known.
void Lexer::ReadString(Token& token)
{
    token.kind = TokenKind::String;
    Take();
    while (true) {
        if (pos_ >= text_.size() || AtLineEnd())
            throw CompileError(token.at, "This string is not closed with \" before the end of its line");
        const char c = Take();
        if (c == '"')
            return;
        token.text += c;
        if (c == '\\' && pos_ < text_.size() && !AtLineEnd())
            token.text += Take();
    }
}

} // namespace pm::rc
