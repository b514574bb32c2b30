// What the hook benchmarks share: a private runtime directory with a launch block for F5, and the
// hook library and an empty procedure of the same signature, both loaded by name.
#pragma once

#include <pm/kernel.h>
#include <pm/win.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pm::bench {

using HookProc = BOOL (*)(HAB, PQMSG, USHORT);

class HookFixture {
public:
    HookFixture()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "pmbench-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            throw std::runtime_error("mkdtemp failed");
        runtime_dir_ = dir;
        ::setenv("PM_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("PM_LIBPATH", PM_BENCH_MODULE_DIR, 1);
        // The block's layout: "F5", program path, program name, empty argument string, end mark.
        char name[] = "\\SHAREMEM\\VELKRIN";
        static const char block[] = "F5\0/bin/true\0/bin/true\0\0";
        if (DosAllocShrSeg(sizeof block, name, &sel_) != 0)
            throw std::runtime_error("cannot create the launch block");
        std::memcpy(MAKEP(sel_, 0), block, sizeof block);
        hook = Load("VELKRINP", "GENERICHOOKPROC", hook_module_);
        empty = Load("PMBEMPTY", "EMPTYHOOKPROC", empty_module_);
        QMSG first{};
        first.msg = WM_MOUSEMOVE;
        hook(0, &first, 0); // fills the key cache
    }
    ~HookFixture()
    {
        DosFreeModule(hook_module_);
        DosFreeModule(empty_module_);
        DosFreeSeg(sel_);
        std::filesystem::remove_all(runtime_dir_);
    }

    HookProc hook = nullptr;
    HookProc empty = nullptr;

private:
    static HookProc Load(const char* module, const char* entry, HMODULE& hmod)
    {
        std::string m = module, e = entry;
        PFN pfn = nullptr;
        if (DosLoadModule(nullptr, 0, m.data(), &hmod) != 0 || DosGetProcAddr(hmod, e.data(), &pfn) != 0)
            throw std::runtime_error("cannot load " + m);
        return reinterpret_cast<HookProc>(reinterpret_cast<void (*)()>(pfn));
    }

    std::string runtime_dir_;
    SEL sel_ = 0;
    HMODULE hook_module_ = 0;
    HMODULE empty_module_ = 0;
};

// A key-down of F6: a WM_CHAR that the hook examines fully and lets pass.
inline QMSG NonMatchingChar()
{
    QMSG q{};
    q.msg = WM_CHAR;
    q.mp1 = MPFROMSH2CH(KC_VIRTUALKEY | KC_SCANCODE, 1, 0x40);
    q.mp2 = MPFROM2SHORT(0, VK_F6);
    return q;
}

inline QMSG MouseMove()
{
    QMSG q{};
    q.msg = WM_MOUSEMOVE;
    q.mp1 = MPFROM2SHORT(100, 200);
    return q;
}

} // namespace pm::bench
