// Reading the lines that the recorder program writes.
#pragma once

#include <string>
#include <vector>

namespace pm::test {

struct RecordedStart {
    long pid = 0;
    long ppid = 0;
    std::string descriptors; // "-" when the recorder had none above 2
    std::vector<std::string> argv;
};

std::vector<RecordedStart> ReadRecorderLog(const std::string& path);

// Waits until the log holds at least `count` lines or `timeout_ms` has passed; returns what it holds.
std::vector<RecordedStart> WaitForRecorderLog(const std::string& path, size_t count, int timeout_ms = 10000);

} // namespace pm::test
