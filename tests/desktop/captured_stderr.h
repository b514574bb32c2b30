// What the desktop writes to its log while a test looks: its standard error is the test
// process's, sent to a memory file while a CapturedStderr lives.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace pm::test {

class CapturedStderr {
public:
    CapturedStderr() : file_(::memfd_create("pmdesk-stderr", MFD_CLOEXEC)), saved_(::dup(2)) { ::dup2(file_, 2); }
    ~CapturedStderr()
    {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(file_);
    }
    std::string Text() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int file_;
    int saved_;
};

inline int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace pm::test
