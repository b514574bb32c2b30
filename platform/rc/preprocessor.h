// The preprocessor of resource scripts: #include of headers, object-like #define and #undef,
// #ifdef / #ifndef / #else / #endif, and expansion of defined names in the script's tokens.
#pragma once

#include "lexer.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pm::rc {

class Preprocessor {
public:
    // is_predefined says which names count as defined for #ifdef without a #define: the
    // platform's constants.
    Preprocessor(std::vector<std::string> include_dirs, std::function<bool(const std::string&)> is_predefined);

    // Starts with the script itself; throws CompileError when it cannot be read.
    void Open(const std::string& path);

    // The next token of the script with directives done and defined names replaced; End at the end.
    Token Next();

    // Every file read so far, the script first.
    const std::vector<std::string>& files() const { return files_; }

private:
    struct Source {
        std::string path;
        std::vector<Token> tokens;
        std::size_t next = 0;
        struct Conditional {
            Location at;
            bool active;      // the branch being read is taken
            bool parent_active;
            bool seen_else = false;
        };
        std::vector<Conditional> conditionals;
    };
    struct Expansion {
        std::string name;
        std::vector<Token> tokens;
        std::size_t next = 0;
    };
    struct Macro {
        Location at;
        std::vector<Token> body;
    };

    void Push(const std::string& path, const Location* from);
    bool Active(const Source& source) const;
    void Directive(Source& source, const Token& hash);
    std::string FindHeader(const Token& name, bool quoted, const Source& from) const;
    bool IsDefined(const std::string& name) const;

    std::vector<std::string> include_dirs_;
    std::function<bool(const std::string&)> is_predefined_;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<Expansion> expansions_;
    std::size_t expanded_ = 0; // tokens taken from expansions so far
    std::map<std::string, Macro> macros_;
    std::vector<std::string> files_;
    Location end_;
};

} // namespace pm::rc
