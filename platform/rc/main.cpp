// pmrc: compiles a resource script into the program's resource file.
//
//   pmrc [-I DIR]... SCRIPT -o OUT.res [--depfile OUT.d]
//
// Exit status 0 when the file is written, 1 for an error in the script (reported as
// file:line:column: message), 2 for a wrong command line.
#include "script_compiler.h"

#include <resource_file.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

// Make's quoting: the depfile is read by make and ninja alike.
std::string DepfilePath(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

// Written beside the target and renamed over it, so that a failed run leaves no half file.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string& error)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out || !out.flush()) {
            error = "Cannot write " + temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        error = "Cannot write " + path + ": " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"pmrc: compiles a resource script (dialog templates, menus) into a resource file"};
    std::vector<std::string> include_dirs;
    std::string script, output, depfile;
    // One folder per -I, so that -I DIR SCRIPT leaves the script alone.
    app.add_option("-I,--include", include_dirs, "Folder to search for #include headers")
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("script", script, "The resource script")->required();
    app.add_option("-o,--output", output, "The resource file to write")->required();
    app.add_option("--depfile", depfile, "Also write the files the output depends on, in make's form");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    pm::rc::CompiledScript compiled;
    try {
        compiled = pm::rc::CompileScript(script, include_dirs);
    } catch (const pm::rc::CompileError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    // The format the loader reads, from its one definition.
    std::vector<pm::resources::Resource> records;
    for (const pm::rc::Resource& r : compiled.resources)
        records.push_back({r.type, r.id, r.bytes});
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!pm::resources::EncodeResourceFile(records, bytes, error)) {
        std::cerr << script << ": " << error << "\n";
        return 1;
    }
    if (!WriteWhole(output, std::string(bytes.begin(), bytes.end()), error)) {
        std::cerr << "pmrc: " << error << "\n";
        return 1;
    }
    if (!depfile.empty()) {
        std::string rule = DepfilePath(output) + ":";
        for (const std::string& file : compiled.files)
            rule += " " + DepfilePath(file);
        rule += "\n";
        if (!WriteWhole(depfile, rule, error)) {
            std::cerr << "pmrc: " << error << "\n";
            return 1;
        }
    }
    return 0;
}
