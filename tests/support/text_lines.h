// A text, or a file, as its lines.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pm::test {

inline std::vector<std::string> LinesOf(std::istream& in)
{
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    return LinesOf(in);
}

// Nothing when the file cannot be read.
inline std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path);
    return LinesOf(in);
}

} // namespace pm::test
