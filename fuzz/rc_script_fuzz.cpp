// libFuzzer target on pmrc's script compiler: any script either compiles into templates that the
// parsers take, or stops with a located error; the compiler never crashes, hangs on its own nesting
// or reads out of bounds.
#include "dialog_template.h"
#include "menu_template.h"
#include "script_compiler.h"

#include <pm/win.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The compiler reads files, so each input is written to one file in a folder of this process's own,
// where a quoted #include finds nothing but the script. In memory where there is a tmpfs: rewriting
// a file on disk for every input waits on the file system's journal. Plain arrays, so that nothing
// is destroyed before the removal at exit runs.
char folder[32];
char script[sizeof folder + 16];

const char* ScriptPath()
{
    static const bool made = [] {
        struct stat st {};
        const bool shm = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
        std::snprintf(folder, sizeof folder, "%s/pmrc-fuzz-XXXXXX", shm ? "/dev/shm" : "/tmp");
        if (!mkdtemp(folder))
            std::abort();
        std::snprintf(script, sizeof script, "%s/script.rc", folder);
        std::atexit([] {
            std::remove(script);
            rmdir(folder);
        });
        return true;
    }();
    (void)made;
    return script;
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
        if (!e.at().file || e.at().file->empty() || e.message().empty())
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
