// Child processes for multi-process tests: started with pipes on standard input and output, spoken
// to line by line, and always ended by the time the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pm::test {

class TestProcess {
public:
    explicit TestProcess(const std::vector<std::string>& argv);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    // One line of the child's output without its line end; empty at end of output or after the timeout.
    std::string ReadLine(int timeout_ms = 10000);
    void WriteLine(const std::string& line);
    void CloseInput();
    void Kill(int signal);
    // The raw wait status; waits at most timeout_ms and kills the child after that.
    int Wait(int timeout_ms = 10000);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool waited_ = false;
    int status_ = 0;
};

// A private runtime directory for one test, set as PM_RUNTIME_DIR for the test process and every
// child it starts, and removed with all it holds afterwards.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir();
    ~ScopedRuntimeDir();
    const std::string& path() const { return path_; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

// A fresh, empty temporary folder, removed afterwards.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace pm::test
