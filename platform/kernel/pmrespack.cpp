// pmrespack: joins the resource files of one program or module into the single table that the
// build embeds in it. Every file is checked first, so that a malformed file or a type and id given
// twice stops the build with the file's name, and never reaches a program.
//
//   pmrespack OUTPUT FILE...
#include "resource_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string g_output;

// A failed run also removes the table of an earlier run, so that the build cannot go on with it.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "pmrespack: %s\n", message.c_str());
    if (!g_output.empty()) {
        std::error_code ec;
        std::filesystem::remove(g_output, ec);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace pm::resources;
    if (argc < 3)
        return Fail("usage: pmrespack OUTPUT FILE...");
    const std::string output = argv[1];
    g_output = output;
    std::vector<std::vector<std::uint8_t>> contents(static_cast<std::size_t>(argc - 2));
    std::vector<Resource> all;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> where;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        auto& bytes = contents[static_cast<std::size_t>(i - 2)];
        if (!ReadFile(path, bytes))
            return Fail(path + ": cannot be read");
        std::vector<Resource> resources;
        std::string error;
        if (!ParseResourceFile(bytes, resources, error))
            return Fail(path + ": " + error);
        for (const Resource& r : resources) {
            auto [it, fresh] = where.emplace(std::pair{r.type, r.id}, path);
            if (!fresh)
                return Fail(path + ": type " + std::to_string(r.type) + ", id " + std::to_string(r.id) +
                            " is also in " + it->second);
            all.push_back(r);
        }
    }
    std::vector<std::uint8_t> table;
    std::string error;
    if (!EncodeResourceFile(all, table, error))
        return Fail(output + ": " + error);

    // Written aside and renamed, so that a failed run leaves no table for the build to embed.
    const std::string temp = output + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
        if (!out.flush())
            return Fail(temp + ": cannot be written");
    }
    std::error_code ec;
    std::filesystem::rename(temp, output, ec);
    if (ec)
        return Fail(output + ": " + ec.message());
    return 0;
}
