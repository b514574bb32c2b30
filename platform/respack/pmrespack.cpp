// pmrespack: joins the resource files of one program or module into the single table that the
// build embeds in it. Every file is checked first, and every menu and dialog template in it with the
// loader's own parser, so that a malformed file, a malformed template, or a type and id given twice
// stops the build with the file's name, and never reaches a program.
//
//   pmrespack OUTPUT [--unchecked] FILE...
//
// --unchecked before a FILE takes its records as they are (the file itself is still checked): for
// tests that embed broken templates to see the loaders refuse them. Inputs must be regular files of
// at most 256 MiB. OUTPUT, when it exists, must be a regular file or a symbolic link to one, which
// is written through; a failed run removes it (the link itself), so that the build cannot go on
// with an earlier table. Exit status 0 when the table is written, 1 with a message otherwise.
#include "regular_file.h"
#include "resource_pack.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

std::string g_output; // removed by a failure, once it is known to be a table and no input

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pmrespack: %s\n", message.c_str());
    if (!g_output.empty())
        pm::files::RemoveRegularFile(g_output);
    return 1;
}

int Run(int argc, char** argv)
{
    using namespace pm::resources;
    if (argc < 3)
        return Fail("usage: pmrespack OUTPUT [--unchecked] FILE...");
    const std::string output = argv[1];
    if (const std::string kind = pm::files::NotRegular(output); !kind.empty())
        return Fail(output + ": it is " + kind + ", and only a regular file is replaced");

    std::vector<PackInput> inputs;
    bool unchecked = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unchecked" && !unchecked) {
            unchecked = true;
            continue;
        }
        if (pm::files::SameFile(arg, output))
            return Fail(output + ": it is also an input");
        inputs.push_back({arg, {}, unchecked});
        unchecked = false;
    }
    if (unchecked || inputs.empty())
        return Fail("usage: pmrespack OUTPUT [--unchecked] FILE...");
    g_output = output;

    std::deque<std::string> contents;
    for (PackInput& input : inputs) {
        std::string error;
        if (!pm::files::ReadRegularFile(input.name, kMaxFileSize, contents.emplace_back(), error))
            return Fail(input.name + ": cannot be read: " + error);
        input.bytes = {reinterpret_cast<const std::uint8_t*>(contents.back().data()), contents.back().size()};
    }
    std::vector<std::uint8_t> table;
    std::string error;
    if (!PackResourceFiles(inputs, table, error))
        return Fail(error);
    if (!pm::files::WriteRegularFile(output, {reinterpret_cast<const char*>(table.data()), table.size()}, error))
        return Fail(output + ": cannot be written: " + error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
