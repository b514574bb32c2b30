// Splits one file of a resource script or header into tokens, one at a time as the preprocessor
// asks, so that an error stops the run before the rest of the file is looked at. Comments go; a
// '#' first on a line starts a directive, whose tokens carry starts_line so that the preprocessor
// can find its end. CR, LF and CR LF each end a line.
#pragma once

#include "diagnostic.h"

#include <cstdint>
#include <memory>
#include <string>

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

class Lexer {
public:
    // text must outlive the lexer.
    Lexer(std::shared_ptr<const std::string> file, const std::string& text) : file_(std::move(file)), text_(text) {}

    // The next token; End at the end of the file, and again after it. Throws CompileError on a
    // character that starts no token, a string not closed on its line, a comment not closed in the
    // file or a bad number.
    Token Next();

private:
    Location Here() const { return {file_, line_, column_}; }
    bool AtLineEnd() const { return pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r'); }
    char Take();
    void SkipBlanksAndComments();
    void ReadNumber(Token& token);
    void ReadHeaderName(Token& token);
    void ReadString(Token& token);

    std::shared_ptr<const std::string> file_;
    const std::string& text_;
    std::size_t pos_ = 0;
    bool line_start_ = true;
    int after_include_ = 0;  // 1 after a '#' first on its line, 2 after "# include"
    int line_ = 1;
    int column_ = 1;
};

} // namespace pm::rc
