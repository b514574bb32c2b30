// pmctl's output for tools: one record per line, its fields separated by tabs.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace pm::test {

inline std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

} // namespace pm::test
