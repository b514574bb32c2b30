// libFuzzer target: any script either compiles into templates that the parsers take, or stops
// with a located error; the compiler never crashes, hangs on its own nesting or reads out of bounds.
#include "dialog_template.h"
#include "menu_template.h"
#include "script_compiler.h"

#include <pm/win.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One file per fuzzing process, rewritten for every input and removed at the end. A plain array,
// so that nothing is destroyed before the removal runs.
char script_path[] = "/tmp/pmrc-fuzz-XXXXXX";

const char* ScriptPath()
{
    static const bool made = [] {
        const int fd = mkstemp(script_path);
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit([] { std::remove(script_path); });
        return true;
    }();
    (void)made;
    return script_path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(ScriptPath(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    pm::rc::CompiledScript compiled;
    try {
        compiled = pm::rc::CompileScript(ScriptPath(), {});
    } catch (const pm::rc::CompileError& e) {
        if (e.at().file.empty() || e.message().empty())
            std::abort();
        return 0;
    }
    std::string error;
    for (const pm::rc::Resource& r : compiled.resources) {
        pm::templates::DialogTemplate dialog;
        pm::templates::MenuTemplate menu;
        const bool ok = r.type == RT_DIALOG ? pm::templates::ParseDialogTemplate(r.bytes, dialog, error)
                                            : pm::templates::ParseMenuTemplate(r.bytes, menu, error);
        if (!ok)
            std::abort();
    }
    return 0;
}
