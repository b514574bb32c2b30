/*
 * Turns the recorder's tab-separated lines back into structures, undoing the percent-encoding of
 * the arguments. WaitForRecorderLog polls by parsing the whole file anew through ReadRecorderLog,
 * so no position is kept and a file not yet created counts as no starts.
 */
#include "recorder_log.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace pm::test {

namespace {

std::string Decode(const std::string& field)
{
    // A lone % stands for an empty argument; a real percent sign arrives as %25, so the two cannot
    // be confused.
    if (field == "%")
        return {};
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

std::vector<RecordedStart> ReadRecorderLog(const std::string& path)
{
    std::vector<RecordedStart> starts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            fields.push_back(field);
        if (fields.size() < 3)
            continue;
        RecordedStart start;
        start.pid = std::stol(fields[0]);
        start.ppid = std::stol(fields[1]);
        start.descriptors = fields[2];
        for (size_t i = 3; i < fields.size(); ++i)
            start.argv.push_back(Decode(fields[i]));
        starts.push_back(std::move(start));
    }
    return starts;
}

std::vector<RecordedStart> WaitForRecorderLog(const std::string& path, size_t count, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto starts = ReadRecorderLog(path);
        // Tested after the read, so even a timeout of 0 reads once; the result may hold fewer or
        // more than count.
        if (starts.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return starts;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace pm::test
