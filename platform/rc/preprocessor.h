// The preprocessor of resource scripts: #include of headers, object-like #define and #undef,
// #ifdef / #ifndef / #else / #endif, and expansion of defined names in the script's tokens.
//
// Files are read as the script is compiled, token by token, so an error stops the run there. A
// header that gave the script nothing but definitions is not read again under the same
// definitions: its effect is known. The total a run reads is bounded, so headers that include
// each other over and over end with an error at the #include that goes too far.
#pragma once

#include "lexer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    struct Macro {
        Location at;
        std::vector<Token> body;
    };
    using Macros = std::map<std::string, Macro>;

    struct Source {
        Source(std::shared_ptr<const std::string> name, std::string content)
            : path(std::move(name)), text(std::move(content)), lexer(path, text)
        {
        }
        std::shared_ptr<const std::string> path;
        std::string text;
        Lexer lexer;
        Token peeked;
        bool has_peeked = false;
        // Set for a header while it gives nothing but definitions: what the definitions were before it.
        std::optional<Macros> before;
        std::uint64_t given_before = 0;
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
    // A header read before under the definitions `before` gave nothing but these changes to them.
    struct Known {
        Macros before;
        std::vector<std::pair<std::string, std::optional<Macro>>> changes; // nullopt: #undef
    };

    const Token& Peek(Source& source);
    Token Take(Source& source);
    void Pop();
    void Push(const std::string& path, const Location* from);
    bool Replay(const std::string& path);
    bool Active(const Source& source) const;
    void Directive(Source& source, const Token& hash);
    std::string FindHeader(const Token& name, bool quoted, const Source& from) const;
    bool IsDefined(const std::string& name) const;

    std::vector<std::string> include_dirs_;
    std::function<bool(const std::string&)> is_predefined_;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<Expansion> expansions_;
    std::size_t expanded_ = 0; // tokens taken from expansions so far
    Macros macros_;
    std::vector<std::string> files_;
    std::map<std::string, std::vector<Known>> known_; // by path
    std::uint64_t given_ = 0;       // tokens the script has been given so far
    std::size_t header_reads_ = 0;  // headers read, in all
    std::size_t bytes_read_ = 0;    // of the script and its headers, in all
    Location end_;
};

} // namespace pm::rc
