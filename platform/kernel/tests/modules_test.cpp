/*
 * Checks loading, entry lookup and freeing of modules, first inside the test process and then
 * across several probe processes. The fixture points PM_LIBPATH at the built test modules and
 * holds a runtime directory whose entries show whether a shared-data instance still exists.
 * Cross-process tests start a probe with StartUser and then trade one command line for one reply
 * line through Ask. Setters and getters inside the modules tell the copies apart: a 7 read back
 * means initial data, another number shows whose write was reached.
 */
#include "modules.h"
#include "test_process.h"

#include <pm/kernel.h>

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

using pm::test::ScopedRuntimeDir;
using pm::test::TestProcess;

using Entry = ULONG (*)(ULONG);

// Tests may overwrite PM_LIBPATH freely, since TearDown removes it and SetUp sets it again. As a
// member, run_ exists before SetUp and lasts until after TearDown.
class Modules : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1); }
    void TearDown() override { ::unsetenv("PM_LIBPATH"); }

    // The lookup is checked with EXPECT because gtest's ASSERT macros need a function returning
    // void. The entry's name is streamed so that a failure tells which one was missing.
    static Entry Proc(HMODULE hmod, const char* name)
    {
        PFN pfn = nullptr;
        EXPECT_EQ(DosGetProcAddr(hmod, const_cast<PSZ>(name), &pfn), NO_ERROR) << name;
        // The step through void (*)() keeps GCC's warning about casts between function types
        // quiet, as that type counts as a wildcard there.
        return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(pfn));
    }

    ScopedRuntimeDir run_;
};

// Two loads whose names differ only in case must share one handle and count two references, so two
// frees succeed and the third is refused.
TEST_F(Modules, LoadByNameCountedPerProcess)
{
    HMODULE a = 0, b = 0;
    char name[] = "PMTLOCAL", lower[] = "pmtlocal";
    ASSERT_EQ(DosLoadModule(nullptr, 0, name, &a), NO_ERROR);
    ASSERT_EQ(DosLoadModule(nullptr, 0, lower, &b), NO_ERROR);
    EXPECT_EQ(a, b);
    char buf[16];
    ASSERT_EQ(DosGetModName(a, sizeof buf, buf), NO_ERROR);
    EXPECT_STREQ(buf, "PMTLOCAL");
    // The name needs nine bytes with its terminator; a length of 4 is refused, not filled with a
    // cut name.
    EXPECT_EQ(DosGetModName(a, 4, buf), ERROR_FILENAME_EXCED_RANGE);

    // 11 differs from the initial 7, so reading it back after the first free proves that the
    // module stayed loaded and was not started afresh.
    Proc(a, "PMTSET")(11);
    EXPECT_EQ(DosFreeModule(a), NO_ERROR);
    EXPECT_EQ(Proc(b, "PMTGET")(0), 11u); // still loaded: one reference left
    EXPECT_EQ(DosFreeModule(b), NO_ERROR);
    EXPECT_EQ(DosFreeModule(b), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosGetModName(b, sizeof buf, buf), ERROR_INVALID_HANDLE);
}

TEST_F(Modules, EntriesByNameAndOrdinal)
{
    HMODULE hmod = 0;
    char name[] = "PMTSHARE";
    ASSERT_EQ(DosLoadModule(nullptr, 0, name, &hmod), NO_ERROR);
    PFN by_name = nullptr, by_ordinal = nullptr, by_string = nullptr;
    char get[] = "PMTGET", ordinal[] = "#1";
    ASSERT_EQ(DosGetProcAddr(hmod, get, &by_name), NO_ERROR);
    // Here the ordinal is the pointer's own value, not the address of a text; "#1" below is the
    // written form of the same ordinal.
    ASSERT_EQ(DosGetProcAddr(hmod, reinterpret_cast<PSZ>(uintptr_t{1}), &by_ordinal), NO_ERROR);
    ASSERT_EQ(DosGetProcAddr(hmod, ordinal, &by_string), NO_ERROR);
    EXPECT_EQ(by_name, by_ordinal);
    EXPECT_EQ(by_name, by_string);
    EXPECT_EQ(pm::ExportNameOf(hmod, by_name), "PMTGET");
    // DosLoadModule does not belong to this module, so its address has no export name here and the
    // answer is an empty string, not an error.
    EXPECT_EQ(pm::ExportNameOf(hmod, reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(&DosLoadModule))), "");

    PFN pfn = nullptr;
    // SHAREDVALUE is a real variable of the module, so its refusal shows that a symbol's presence
    // in the library does not make it an entry.
    char missing[] = "NOSUCH", unexported[] = "SHAREDVALUE", info[] = "PM_MODULE_INFO";
    EXPECT_EQ(DosGetProcAddr(hmod, missing, &pfn), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(DosGetProcAddr(hmod, unexported, &pfn), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(DosGetProcAddr(hmod, info, &pfn), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(DosGetProcAddr(hmod, reinterpret_cast<PSZ>(uintptr_t{9}), &pfn), ERROR_INVALID_ORDINAL);
    EXPECT_EQ(DosGetProcAddr(static_cast<HMODULE>(hmod + 100), get, &pfn), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFreeModule(hmod), NO_ERROR);
}

TEST_F(Modules, RefusalsNameTheModule)
{
    struct Case {
        const char* name;
        USHORT rc;
        const char* fail; // what the five-byte failure buffer receives, cut to fit
    } cases[] = {
        {"NOSUCHMOD", ERROR_FILE_NOT_FOUND, "NOSUC"},
        {"pmtwrong", ERROR_BAD_EXE_FORMAT, "PMTWR"}, // its definition names another module
        {"PMTPLAIN", ERROR_BAD_EXE_FORMAT, "PMTPL"}, // a shared library that is no module
        {"../modules/pmtlocal", ERROR_INVALID_NAME, "../m"},
        {"pmtlocal.so", ERROR_INVALID_NAME, "pmtl"},
        {"", ERROR_INVALID_NAME, ""},
    };
    for (const Case& c : cases) {
        HMODULE hmod = 0;
        // The filler makes an untouched buffer visible: even the case with the empty name must
        // overwrite it with an empty string.
        char fail[5] = "zzzz";
        std::string name = c.name;
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, name.data(), &hmod), c.rc) << c.name;
        // Five bytes hold four characters and the terminator, so "NOSUC" is compared as "NOSU".
        EXPECT_STREQ(fail, std::string(c.fail).substr(0, 4).c_str()) << c.name;
    }
}

TEST_F(Modules, NeverSearchesTheCurrentDirectory)
{
    const auto cwd = std::filesystem::current_path();
    // Standing in the module directory makes a search relative to the current directory succeed,
    // which the checks below would notice.
    std::filesystem::current_path(PM_TEST_MODULE_DIR);
    HMODULE hmod = 0;
    char name[] = "PMTLOCAL";
    // Unix search paths often read an empty entry as the current directory. Here empty and
    // relative entries must find nothing, also when mixed as in ":.:".
    for (const char* libpath : {"", ".", "modules", ":.:"}) {
        ::setenv("PM_LIBPATH", libpath, 1);
        EXPECT_EQ(DosLoadModule(nullptr, 0, name, &hmod), ERROR_FILE_NOT_FOUND) << libpath;
    }
    ::setenv("PM_LIBPATH", (std::string("/nonexistent:") + PM_TEST_MODULE_DIR).c_str(), 1);
    // The directory that does not exist comes first in the list and must not end the search.
    EXPECT_EQ(DosLoadModule(nullptr, 0, name, &hmod), NO_ERROR);
    EXPECT_EQ(DosFreeModule(hmod), NO_ERROR);
    // The current directory belongs to the whole process, so later tests would inherit the change.
    std::filesystem::current_path(cwd);
}

// Starts a probe and has it load the module. The greeting must be read before the first command,
// or each later answer would be taken for the one before it. The caller owns the process and
// decides when it is killed.
std::unique_ptr<TestProcess> StartUser(const char* module)
{
    auto user = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_KERNEL_PROBE});
    EXPECT_EQ(user->ReadLine(), "ready");
    user->WriteLine(std::string("load ") + module);
    EXPECT_EQ(user->ReadLine(), "0");
    return user;
}

// Relies on the probe answering each command with exactly one line; that keeps questions and
// answers in step.
std::string Ask(TestProcess& user, const std::string& command)
{
    user.WriteLine(command);
    return user.ReadLine();
}

TEST_F(Modules, SharedDataIsOneInstanceAcrossProcesses)
{
    auto first = StartUser("PMTSHARE");
    EXPECT_EQ(Ask(*first, "call PMTGET 0"), "7");
    // This writes 42 to the first process's ordinary variable too, which is why the second
    // process's 7 for PMTGET 1 below tells the two kinds of data apart.
    EXPECT_EQ(Ask(*first, "call PMTSET 42"), "42");

    auto second = StartUser("PMTSHARE");
    EXPECT_EQ(Ask(*second, "call PMTGET 0"), "42");   // shared variable
    EXPECT_EQ(Ask(*second, "call PMTGET 1"), "7");    // ordinary variable: per process
    EXPECT_EQ(Ask(*second, "call PMTNAME 0"), "112"); // 'p': initialised strings are shared too
    EXPECT_EQ(Ask(*second, "call PMTSET 43"), "43");
    EXPECT_EQ(Ask(*first, "call PMTGET 0"), "43");

    // The instance lives while any process has the module, even when the first one is killed.
    first->Kill(SIGKILL);
    first->Wait();
    // The second process still holds the module, so the third joins the living instance and reads
    // 43 instead of 7.
    auto third = StartUser("PMTSHARE");
    EXPECT_EQ(Ask(*third, "call PMTGET 0"), "43");

    // With nobody holding it, the next load starts a fresh instance from the initial values.
    EXPECT_EQ(Ask(*third, "unload"), "0");
    // Killed without unloading, so its hold has to end with the process itself. Waiting for it
    // makes sure that it is gone before the next load.
    second->Kill(SIGKILL);
    second->Wait();
    auto fresh = StartUser("PMTSHARE");
    EXPECT_EQ(Ask(*fresh, "call PMTGET 0"), "7");
    EXPECT_EQ(Ask(*fresh, "unload"), "0");
    EXPECT_TRUE(run_.Entries().empty());
}

// With ordinary data, a write in one process must not reach another that has the same module
// loaded at the same time.
TEST_F(Modules, NonsharedDataStaysPerProcess)
{
    auto first = StartUser("PMTLOCAL");
    auto second = StartUser("PMTLOCAL");
    EXPECT_EQ(Ask(*first, "call PMTSET 5"), "5");
    EXPECT_EQ(Ask(*second, "call PMTGET 0"), "7");
    EXPECT_EQ(Ask(*second, "call #7 9"), "9");
    EXPECT_EQ(Ask(*first, "call PMTGET 0"), "5");
    // Both processes still have the module loaded, so the empty directory shows that a module
    // without shared data puts nothing there.
    EXPECT_TRUE(run_.Entries().empty());
}

TEST_F(Modules, SharedDataInOneProcessAcrossReloads)
{
    HMODULE hmod = 0;
    char name[] = "PMTSHARE";
    ASSERT_EQ(DosLoadModule(nullptr, 0, name, &hmod), NO_ERROR);
    Proc(hmod, "PMTSET")(99);
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
    // Checked between free and reload: had the instance survived, the load below would find 99
    // instead of the initial 7.
    EXPECT_TRUE(run_.Entries().empty());
    ASSERT_EQ(DosLoadModule(nullptr, 0, name, &hmod), NO_ERROR);
    EXPECT_EQ(Proc(hmod, "PMTGET")(0), 7u);
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
}

// A process lets go of the shared data when it frees the module, even while the module's pages stay
// (something else of the process still has the library open): the other holder, freeing it next,
// is then the last and takes the instance with it, as two programs ending at once do.
TEST_F(Modules, FreeingLetsGoOfTheSharedDataWhileThePagesStay)
{
    void* extra = ::dlopen(PM_TEST_MODULE_DIR "/pmtshare.so", RTLD_NOW);
    ASSERT_NE(extra, nullptr) << ::dlerror();
    HMODULE hmod = 0;
    char name[] = "PMTSHARE";
    ASSERT_EQ(DosLoadModule(nullptr, 0, name, &hmod), NO_ERROR);
    Proc(hmod, "PMTSET")(41);
    auto user = StartUser("PMTSHARE");
    EXPECT_EQ(Ask(*user, "call PMTGET 0"), "41");
    // The probe loaded the module before this free, so the instance goes from two holders to one
    // and does not end here.
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
    EXPECT_FALSE(run_.Entries().empty()) << "the other holder still has it";
    // The pages that stay keep what they held, as this process's own copy.
    auto* get = reinterpret_cast<Entry>(::dlsym(extra, "PMTGET"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(0), 41u);
    // This write goes to the shared instance alone. Reading 41 again afterwards proves that the
    // pages left in this process were detached from it, and not merely unchanged so far.
    EXPECT_EQ(Ask(*user, "call PMTSET 42"), "42");
    EXPECT_EQ(get(0), 41u) << "no longer the shared instance";
    EXPECT_EQ(Ask(*user, "unload"), "0");
    EXPECT_TRUE(run_.Entries().empty()) << "the last holder left the instance behind";
    ::dlclose(extra);
}

} // namespace
