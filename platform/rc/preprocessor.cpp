#include "preprocessor.h"

#include <regular_file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pm::rc {

namespace {

// Deep enough for any real set of headers, shallow enough to stop a header including itself.
constexpr std::size_t kMaxIncludeDepth = 32;
// A defined name used twice in the value of another doubles at each level: forty short lines
// would expand to 2^40 tokens. No real script comes near either bound.
constexpr std::size_t kMaxExpansionDepth = 256;
constexpr std::size_t kMaxExpandedTokens = std::size_t{1} << 18;
// Headers that each include the next twice would be read 2^depth times; real scripts read a few
// dozen, and bring far less text than this.
constexpr std::size_t kMaxHeaderReads = 10000;
constexpr std::size_t kMaxBytesRead = std::size_t{256} << 20;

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
    const Location at = from ? *from : Location{std::make_shared<const std::string>(path), 0, 0};
    if (sources_.size() >= kMaxIncludeDepth)
        throw CompileError(at, "Headers include each other more than " + std::to_string(kMaxIncludeDepth) +
                                   " deep; does a header include itself?");
    if (from && ++header_reads_ > kMaxHeaderReads)
        throw CompileError(at, "Headers are read more than " + std::to_string(kMaxHeaderReads) +
                                   " times in all; do headers include each other over and over?");
    std::string text, error;
    if (!files::ReadRegularFile(path, kMaxBytesRead - bytes_read_, text, error)) {
        if (error.find("it is larger than") != std::string::npos)
            throw CompileError(at, "The script and its headers come to more than " +
                                       std::to_string(kMaxBytesRead >> 20) + " MiB in all, with " + path);
        throw CompileError(at, "Cannot read " + path + ": " + error);
    }
    bytes_read_ += text.size();
    auto source = std::make_unique<Source>(std::make_shared<const std::string>(path), std::move(text));
    if (from) {
        source->before = macros_;
        source->given_before = given_;
    }
    sources_.push_back(std::move(source));
    if (std::find(files_.begin(), files_.end(), path) == files_.end())
        files_.push_back(path);
}

// A header that gave only definitions is done when it has been read under the same definitions.
bool Preprocessor::Replay(const std::string& path)
{
    const auto known = known_.find(path);
    if (known == known_.end())
        return false;
    auto same = [](const auto& x, const auto& y) { return x.first == y.first && SameTokens(x.second.body, y.second.body); };
    for (const Known& k : known->second) {
        if (k.before.size() != macros_.size() || !std::equal(k.before.begin(), k.before.end(), macros_.begin(), same))
            continue;
        for (const auto& [name, macro] : k.changes) {
            if (macro)
                macros_[name] = *macro;
            else
                macros_.erase(name);
        }
        return true;
    }
    return false;
}

void Preprocessor::Pop()
{
    Source& done = *sources_.back();
    if (done.before && given_ == done.given_before) {
        Known known{std::move(*done.before), {}};
        for (const auto& [name, macro] : macros_) {
            const auto old = known.before.find(name);
            if (old == known.before.end() || !SameTokens(old->second.body, macro.body))
                known.changes.emplace_back(name, macro);
        }
        for (const auto& [name, macro] : known.before)
            if (!macros_.count(name))
                known.changes.emplace_back(name, std::nullopt);
        known_[*done.path].push_back(std::move(known));
    }
    sources_.pop_back();
}

const Token& Preprocessor::Peek(Source& source)
{
    if (!source.has_peeked) {
        source.peeked = source.lexer.Next();
        source.has_peeked = true;
    }
    return source.peeked;
}

Token Preprocessor::Take(Source& source)
{
    Peek(source);
    source.has_peeked = false;
    return std::move(source.peeked);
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
            if (expansion.next == expansion.tokens.size()) {
                expansions_.pop_back();
                continue;
            }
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
            token = Take(source);
            if (token.kind == TokenKind::End) {
                if (!source.conditionals.empty())
                    throw CompileError(source.conditionals.back().at,
                                       "This conditional has no #endif before the end of its file");
                if (sources_.size() == 1)
                    end_ = token.at;
                Pop();
                continue;
            }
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
                Expansion expansion{token.text, macro->second.body, 0};
                for (Token& t : expansion.tokens)
                    t.at = token.at;  // errors in a defined value point at its use
                expansions_.push_back(std::move(expansion));
                continue;
            }
        }
        ++given_;
        return token;
    }
}

void Preprocessor::Directive(Source& source, const Token& hash)
{
    std::vector<Token> line;
    while (Peek(source).kind != TokenKind::End && !Peek(source).starts_line) {
        // A value longer than any expansion may be could never be used whole.
        if (line.size() > kMaxExpandedTokens)
            throw CompileError(hash.at, "This directive has more than " + std::to_string(kMaxExpandedTokens) +
                                            " tokens");
        line.push_back(Take(source));
    }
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
    if (name == "if" || name == "elif")
        throw CompileError(hash.at, "#" + name + " is not supported; use #ifdef or #ifndef");
    if (!Active(source))
        return;

    if (name == "define") {
        if (line.size() < 2 || line[1].kind != TokenKind::Identifier)
            throw CompileError(line[0].at, "#define needs a name after it");
        const Token& defined = line[1];
        if (line.size() > 2 && line[2].text == "(" && line[2].at.line == defined.at.line &&
            line[2].at.column == defined.at.column + static_cast<int>(defined.text.size()))
            throw CompileError(line[2].at, "#define of " + defined.text + " with parameters is not supported");
        Macro macro{defined.at, std::vector<Token>(line.begin() + 2, line.end())};
        const auto old = macros_.find(defined.text);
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
        if (!Replay(path))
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
    // A name the system refuses to look up (too long, a folder not searchable) is not found either;
    // one that is there but is no file is named for what it is.
    std::error_code ec;
    auto found = [&](const fs::path& candidate) {
        if (fs::is_regular_file(candidate, ec))
            return true;
        if (const std::string kind = files::NotRegular(candidate.string()); !kind.empty())
            throw CompileError(name.at, "The header " + candidate.string() + " is not a file: it is " + kind);
        return false;
    };
    if (header.is_absolute()) {
        if (found(header))
            return header.string();
        throw CompileError(name.at, "Cannot find the header " + name.text);
    }
    std::vector<fs::path> dirs;
    if (quoted)
        dirs.push_back(fs::path(*from.path).parent_path());
    dirs.insert(dirs.end(), include_dirs_.begin(), include_dirs_.end());
    std::string looked;
    for (const fs::path& dir : dirs) {
        const fs::path candidate = dir / header;
        if (found(candidate))
            return candidate.lexically_normal().string();
        looked += (looked.empty() ? "" : ", ") + (dir.empty() ? std::string(".") : dir.string());
    }
    throw CompileError(name.at, "Cannot find the header " + name.text +
                                    (looked.empty() ? std::string(": no folder to look in; add one with -I")
                                                    : " in " + looked));
}

} // namespace pm::rc
