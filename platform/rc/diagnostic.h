// Where a script says something, and the error pmrc reports there.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace pm::rc {

// Every token carries one, so the file's name is shared rather than copied.
struct Location {
    std::shared_ptr<const std::string> file;
    int line = 0;
    int column = 0;
};

inline std::string ToString(const Location& at)
{
    const std::string file = at.file ? *at.file : std::string();
    // A file that could not be read has no line to point at.
    if (at.line == 0)
        return file;
    return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Compilation stops at the first error: "file:line:column: message".
class CompileError : public std::runtime_error {
public:
    CompileError(const Location& at, const std::string& message)
        : std::runtime_error(ToString(at) + ": " + message), at_(at), message_(message)
    {
    }
    const Location& at() const { return at_; }
    const std::string& message() const { return message_; }

private:
    Location at_;
    std::string message_;
};

} // namespace pm::rc
