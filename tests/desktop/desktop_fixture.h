// A headless desktop in a private runtime directory, with helpers to start PM test programs and to
// run pmctl against it. Everything it starts ends with it.
#pragma once

#include "test_process.h"

#include <memory>
#include <string>
#include <vector>

namespace pm::test {

class Desktop {
public:
    // pmdesk with these mode arguments, 640x480.
    explicit Desktop(const std::vector<std::string>& mode = {"--headless"});
    ~Desktop();

    const std::string& socket_path() const { return socket_path_; }
    pid_t pid() const { return desk_->pid(); }
    bool running();

    // A test client that has said "ready".
    std::unique_ptr<TestProcess> StartClient();

    struct Output {
        int status; // exit status, or -1 when it did not exit normally
        std::string out;
        std::string err;
    };
    Output Pmctl(const std::vector<std::string>& args);

private:
    ScopedRuntimeDir dir_;
    std::string socket_path_;
    std::unique_ptr<TestProcess> desk_;
};

// Reads lines until one starts with prefix; the line, or empty after the timeout.
std::string ReadUntil(TestProcess& p, const std::string& prefix, int timeout_ms = 10000);

} // namespace pm::test
