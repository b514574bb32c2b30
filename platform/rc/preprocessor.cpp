/*
 * Turns a script and its headers into one stream of tokens, pulled one at a time through Next. Two
 * stacks drive it: the open files, and the defined names being replaced, whose tokens come before
 * those of the topmost file. Next hands a '#' at the start of a line to Directive, which changes
 * the macros, the conditionals or the file stack, and then goes on with whatever is on top. Open
 * has to come first, since Next with no file open returns End at once.
 */
#include "preprocessor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pm::rc {

namespace {

// Deep enough for any real set of headers, shallow enough to stop a header including itself.
constexpr std::size_t kMaxIncludeDepth = 32;
// A defined name used twice in the value of another doubles at each level: forty short lines
// would expand to 2^40 tokens. No real script comes near either bound.
constexpr std::size_t kMaxExpansionDepth = 256;
// This is 262144, counted over the whole run and not for one name, as expanded_ is not reset.
constexpr std::size_t kMaxExpandedTokens = std::size_t{1} << 18;

// Compares how tokens are written, not their values or positions: 16 and 0x10 differ, while the
// same text in another header matches.
bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].text != b[i].text)
            return false;
    return true;
}

} // namespace

Preprocessor::Preprocessor(std::vector<std::string> include_dirs,
                           std::function<bool(const std::string&)> is_predefined)
    : include_dirs_(std::move(include_dirs)), is_predefined_(std::move(is_predefined))
{
}

void Preprocessor::Open(const std::string& path)
{
    Push(path, nullptr);
}

void Preprocessor::Push(const std::string& path, const Location* from)
{
    const Location at = from ? *from : Location{path, 0, 0};
    // The script counts too, so at most 32 files are open at once: the script and 31 headers
    // inside one another.
    if (sources_.size() >= kMaxIncludeDepth)
        throw CompileError(at, "Headers include each other more than " + std::to_string(kMaxIncludeDepth) +
                                   " deep; does a header include itself?");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CompileError(at, "Cannot read " + path + ": " + std::strerror(errno));
    // A folder opens like a file and reads as nothing; it must not pass for an empty script.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw CompileError(at, "Cannot read " + path + ": it is not a file");
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit on text and not on in, so it passes here and yields just its
    // End token.
    if (in.bad())
        throw CompileError(at, "Cannot read " + path + ": " + std::strerror(errno));
    // Held by pointer, so the Source references in Next and Directive stay good when an #include
    // makes sources_ grow.
    auto source = std::make_unique<Source>();
    source->path = path;
    source->tokens = Tokenize(path, text.str());
    sources_.push_back(std::move(source));
    // A header included twice is read twice but listed once, in the order of first reading.
    if (std::find(files_.begin(), files_.end(), path) == files_.end())
        files_.push_back(path);
}

bool Preprocessor::Active(const Source& source) const
{
    // The innermost conditional is enough, because the state of the outer ones was folded into it
    // when it was opened.
    return source.conditionals.empty() || source.conditionals.back().active;
}

bool Preprocessor::IsDefined(const std::string& name) const
{
    return macros_.count(name) != 0 || is_predefined_(name);
}

Token Preprocessor::Next()
{
    while (true) {
        Token token;
        if (!expansions_.empty()) {
            Expansion& expansion = expansions_.back();
            // A used-up expansion is dropped at the next pull, not with its last token, so that
            // token is still checked against the name it came from. With A defined as B and B as
            // A, the name A gives B, then A, which comes out unexpanded.
            if (expansion.next == expansion.tokens.size()) {
                expansions_.pop_back();
                continue;
            }
            // Copied out, because the push further down may move the expansions in memory.
            token = expansion.tokens[expansion.next++];
            if (++expanded_ > kMaxExpandedTokens)
                throw CompileError(token.at, "Defined names expand to more than " + std::to_string(kMaxExpandedTokens) +
                                                 " tokens in all; does a #define use a name twice at each level?");
        } else {
            if (sources_.empty()) {
                Token end;
                end.at = end_;
                return end;
            }
            Source& source = *sources_.back();
            // The End token is not stepped over, which keeps the reading loop in Directive inside
            // the vector.
            token = source.tokens[source.next];
            if (token.kind == TokenKind::End) {
                // Conditionals belong to their file, so a header cannot close one that its
                // includer opened.
                if (!source.conditionals.empty())
                    throw CompileError(source.conditionals.back().at,
                                       "This conditional has no #endif before the end of its file");
                // Remembers where the script itself ends, so that later calls, which find no file
                // open, return End at that place.
                if (sources_.size() == 1)
                    end_ = token.at;
                sources_.pop_back();
                continue;
            }
            ++source.next;
            // Handled before the Active test, because #else and #endif have to be seen inside a
            // skipped branch.
            if (token.kind == TokenKind::Punct && token.text == "#" && token.starts_line) {
                Directive(source, token);
                continue;
            }
            if (!Active(source))
                continue;
        }

        // A name being expanded is not expanded again inside itself, as in C.
        if (token.kind == TokenKind::Identifier) {
            const auto macro = macros_.find(token.text);
            const bool expanding = std::any_of(expansions_.begin(), expansions_.end(),
                                               [&](const Expansion& e) { return e.name == token.text; });
            if (macro != macros_.end() && !expanding) {
                if (expansions_.size() == kMaxExpansionDepth)
                    throw CompileError(token.at, "Defined names here expand into each other more than " +
                                                     std::to_string(kMaxExpansionDepth) + " deep");
                // The body is copied because each use writes its own position into the tokens. An
                // empty body is pushed as well and dropped in the next round, so the name simply
                // vanishes.
                Expansion expansion{token.text, macro->second.body, 0};
                for (Token& t : expansion.tokens)
                    t.at = token.at;  // errors in a defined value point at its use
                expansions_.push_back(std::move(expansion));
                continue;
            }
        }
        return token;
    }
}

void Preprocessor::Directive(Source& source, const Token& hash)
{
    std::vector<Token> line;
    // The whole line is consumed even in a skipped branch, so its tokens do not reach the script.
    while (source.tokens[source.next].kind != TokenKind::End && !source.tokens[source.next].starts_line)
        line.push_back(source.tokens[source.next++]);
    if (line.empty() || line[0].kind != TokenKind::Identifier)
        throw CompileError(hash.at, "A '#' first on a line must be followed by a directive such as #define");
    const std::string& name = line[0].text;
    auto one_name = [&]() -> const std::string& {
        if (line.size() != 2 || line[1].kind != TokenKind::Identifier)
            throw CompileError(line[0].at, "#" + name + " needs exactly one name after it");
        return line[1].text;
    };

    if (name == "ifdef" || name == "ifndef") {
        const bool parent = Active(source);
        const bool defined = IsDefined(one_name());
        // Inside a skipped branch active starts false, and parent_active keeps it false after
        // #else, so neither side of the inner conditional is read.
        source.conditionals.push_back({hash.at, parent && (name == "ifdef" ? defined : !defined), parent});
        return;
    }
    if (name == "else" || name == "endif") {
        if (line.size() != 1)
            throw CompileError(line[1].at, "#" + name + " takes nothing after it");
        if (source.conditionals.empty())
            throw CompileError(hash.at, "This #" + name + " has no #ifdef or #ifndef before it");
        auto& open = source.conditionals.back();
        if (name == "endif") {
            source.conditionals.pop_back();
        } else {
            if (open.seen_else)
                throw CompileError(hash.at, "This conditional already had its #else");
            open.seen_else = true;
            open.active = open.parent_active && !open.active;
        }
        return;
    }
    // Refused in skipped branches too: if it were passed over, its #endif would close the wrong
    // conditional.
    if (name == "if" || name == "elif")
        throw CompileError(hash.at, "#" + name + " is not supported; use #ifdef or #ifndef");
    // From here on a skipped branch ignores the directive, even one with an unknown name.
    if (!Active(source))
        return;

    if (name == "define") {
        if (line.size() < 2 || line[1].kind != TokenKind::Identifier)
            throw CompileError(line[0].at, "#define needs a name after it");
        const Token& defined = line[1];
        // As in C, a '(' touching the name opens parameters. In "#define F(x)" the name is at
        // column 9 and the '(' at 10, so it is refused; "#define F (1)" has it at 11 and defines a
        // value.
        if (line.size() > 2 && line[2].text == "(" && line[2].at.line == defined.at.line &&
            line[2].at.column == defined.at.column + static_cast<int>(defined.text.size()))
            throw CompileError(line[2].at, "#define of " + defined.text + " with parameters is not supported");
        Macro macro{defined.at, std::vector<Token>(line.begin() + 2, line.end())};
        const auto old = macros_.find(defined.text);
        // Repeating the same value is accepted, so a header may be read twice without a guard
        // around its plain defines.
        if (old != macros_.end() && !SameTokens(old->second.body, macro.body))
            throw CompileError(defined.at, defined.text + " is defined again with another value; it was defined at " +
                                               ToString(old->second.at));
        macros_[defined.text] = std::move(macro);
        return;
    }
    if (name == "undef") {
        macros_.erase(one_name());
        return;
    }
    if (name == "include") {
        if (line.size() != 2 || (line[1].kind != TokenKind::String && line[1].kind != TokenKind::HeaderName))
            throw CompileError(line[0].at, "#include needs a header name in quotes or in <>");
        const std::string path = FindHeader(line[1], line[1].kind == TokenKind::String, source);
        // source.next already stands past this line, so the includer resumes there once the header
        // is used up.
        Push(path, &line[1].at);
        return;
    }
    if (name == "pragma")
        return;
    if (name == "error") {
        std::string message;
        for (std::size_t i = 1; i < line.size(); ++i)
            message += (i > 1 ? " " : "") + line[i].text;
        throw CompileError(hash.at, "#error " + message);
    }
    throw CompileError(line[0].at, "#" + name + " is not a directive pmrc knows");
}

std::string Preprocessor::FindHeader(const Token& name, bool quoted, const Source& from) const
{
    namespace fs = std::filesystem;
    const fs::path header(name.text);
    // A name the system refuses to look up (too long, a folder not searchable) is not found either.
    std::error_code ec;
    if (header.is_absolute()) {
        if (fs::is_regular_file(header, ec))
            return header.string();
        throw CompileError(name.at, "Cannot find the header " + name.text);
    }
    std::vector<fs::path> dirs;
    if (quoted)
        dirs.push_back(fs::path(from.path).parent_path());
    dirs.insert(dirs.end(), include_dirs_.begin(), include_dirs_.end());
    std::string looked;
    for (const fs::path& dir : dirs) {
        const fs::path candidate = dir / header;
        // Normalizing gives one spelling, "inc/../b.h" becoming "b.h", which lets files_ recognize
        // a header reached by two routes.
        if (fs::is_regular_file(candidate, ec))
            return candidate.lexically_normal().string();
        looked += (looked.empty() ? "" : ", ") + (dir.empty() ? std::string(".") : dir.string());
    }
    throw CompileError(name.at, "Cannot find the header " + name.text +
                                    (looked.empty() ? std::string(": no folder to look in; add one with -I")
                                                    : " in " + looked));
}

} // namespace pm::rc
