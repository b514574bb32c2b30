// Splits one file of a resource script or header into tokens. Comments go; a '#' first on a line
// starts a directive, whose tokens carry directive_line so that the preprocessor can find its end.
#pragma once

#include "diagnostic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pm::rc {

enum class TokenKind { Identifier, Number, String, HeaderName, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;         // a name, a punctuation mark, a number as written, a string's raw body,
                              // the name between < and > after #include
    std::int64_t value = 0;   // a number's value
    Location at;
    bool starts_line = false; // first token on its line
};

// Tokens of the file, ending with one End token. Throws CompileError on a character that starts
// no token, a string not closed on its line, a comment not closed in the file or a bad number.
std::vector<Token> Tokenize(const std::string& file_name, const std::string& text);

} // namespace pm::rc
