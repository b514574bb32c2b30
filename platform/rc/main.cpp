// pmrc: compiles a resource script into the program's resource file.
//
//   pmrc [-I DIR]... SCRIPT -o OUT.res [--depfile OUT.d]
//
// Exit status 0 when the file is written, 1 for an error in the script (reported as
// file:line:column: message), 2 for a wrong command line.
//
// The script and its headers must be regular files. OUT and OUT.d are written beside themselves
// and renamed into place, so that a failed run leaves no half file; an existing one must be a
// regular file or a symbolic link to one, which is written through (the link stays), as compilers
// do. Nothing else is replaced: not a FIFO, a folder or a device.
#include "script_compiler.h"

#include <regular_file.h>
#include <resource_file.h>

#include <CLI/CLI.hpp>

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
    app.add_option("-o,--output", output,
                   "The resource file to write; an existing one must be a regular file or a symbolic link "
                   "to one, which is written through")
        ->required();
    app.add_option("--depfile", depfile, "Also write the files the output depends on, in make's form");
    app.footer("The script and its headers must be regular files. Outputs are written whole or not at all: "
               "a FIFO, a folder or a device is never replaced.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!depfile.empty() && pm::files::SameFile(depfile, output)) {
        std::cerr << "pmrc: --depfile " << depfile << " names the output itself\n";
        return 2;
    }
    // Both outputs are looked at first, so that a run that cannot write one writes neither.
    for (const std::string* out : {&output, &depfile}) {
        std::string error;
        if (!out->empty() && !pm::files::Replaceable(*out, error)) {
            std::cerr << "pmrc: Cannot write " << *out << ": " << error << "\n";
            return 1;
        }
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
    if (!pm::files::WriteRegularFile(output, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, error)) {
        std::cerr << "pmrc: Cannot write " << output << ": " << error << "\n";
        return 1;
    }
    if (!depfile.empty()) {
        std::string rule = DepfilePath(output) + ":";
        for (const std::string& file : compiled.files)
            rule += " " + DepfilePath(file);
        rule += "\n";
        if (!pm::files::WriteRegularFile(depfile, rule, error)) {
            std::cerr << "pmrc: Cannot write " << depfile << ": " << error << "\n";
            return 1;
        }
    }
    return 0;
}
