/*
 * Checks named shared segments and the runtime directory that holds their files. A segment name
 * maps to a file name, DosAllocShrSeg and DosGetShrSeg each take a hold that DosFreeSeg gives
 * back, and the file goes with the last hold in whatever process. Probe processes play the other
 * holders and answer one line per command; killing them leaves holds that were not given back. The
 * entries of the scoped runtime directory show whether a name is still there.
 */
#include "runtime_dir.h"
#include "segment_names.h"
#include "test_process.h"

#include <pm/kernel.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using pm::test::ScopedRuntimeDir;
using pm::test::TestProcess;

// A writable array, not a string literal, because the calls take a pointer to non-const
// characters.
char kName[] = "\\SHAREMEM\\VELKRIN";

TEST(SegmentNames, MapToPrivateFileNames)
{
    // Letter case is dropped from prefix and name alike. Separators become the percent form of
    // their byte, 0x5C for a backslash and 0x2F for a slash, so "../" yields "..%2f" and the
    // result stays one file name inside the directory.
    struct Case {
        const char* name;
        USHORT rc;
        const char* file;
    } cases[] = {
        {"\\SHAREMEM\\VELKRIN", NO_ERROR, "shm.velkrin"},
        {"\\sharemem\\Velkrin", NO_ERROR, "shm.velkrin"},
        {"\\SHAREMEM\\A\\B", NO_ERROR, "shm.a%5cb"},
        {"\\SHAREMEM\\../../etc/x", NO_ERROR, "shm...%2f..%2fetc%2fx"},
        {"\\SHAREMEM\\", ERROR_INVALID_NAME, nullptr},
        {"\\SHAREMEMVELKRIN", ERROR_INVALID_NAME, nullptr},
        {"VELKRIN", ERROR_INVALID_NAME, nullptr},
        {"", ERROR_INVALID_NAME, nullptr},
    };
    for (const Case& c : cases) {
        std::string file;
        EXPECT_EQ(pm::SegmentFileName(c.name, file), c.rc) << c.name;
        // A null file marks a refused name, for which only the return code is checked.
        if (c.file) {
            EXPECT_EQ(file, c.file) << c.name;
        }
    }
    // With its prefix the file name would have 304 characters, beyond the 255 bytes that Linux
    // file systems commonly allow for one name.
    std::string file;
    EXPECT_EQ(pm::SegmentFileName(("\\SHAREMEM\\" + std::string(300, 'x')).c_str(), file),
              ERROR_FILENAME_EXCED_RANGE);
}

TEST(Segments, AllocGetFreeInOneProcess)
{
    ScopedRuntimeDir run;
    SEL sel = 0;
    ASSERT_EQ(DosAllocShrSeg(37, kName, &sel), NO_ERROR);
    EXPECT_NE(sel, 0);
    // Fills the whole segment, so that the byte at offset 36, its last, can be read back below
    // through the selector that DosGetShrSeg gives.
    std::memset(MAKEP(sel, 0), 0xAB, 37);
    // The file is exactly the size asked for, private to the user.
    struct stat st {};
    ASSERT_EQ(::stat((run.path() + "/shm.velkrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 37);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SEL again = 0;
    // Creating is exclusive even within the process that already holds the name; only DosGetShrSeg
    // joins an existing segment.
    EXPECT_EQ(DosAllocShrSeg(37, kName, &again), ERROR_ALREADY_EXISTS);
    char other_case[] = "\\sharemem\\velkrin";
    SEL got = 0;
    ASSERT_EQ(DosGetShrSeg(other_case, &got), NO_ERROR);
    EXPECT_EQ(got, sel); // one access per process, counted
    EXPECT_EQ(*static_cast<PBYTE>(MAKEP(got, 36)), 0xAB);

    // Alloc and get made two holds on one selector. The first free leaves the memory mapped, the
    // second takes away the mapping, the selector and the file.
    EXPECT_EQ(DosFreeSeg(got), NO_ERROR);
    EXPECT_NE(PmSelectorBase(sel), nullptr);
    EXPECT_EQ(DosFreeSeg(sel), NO_ERROR);
    EXPECT_EQ(PmSelectorBase(sel), nullptr);
    EXPECT_EQ(DosFreeSeg(sel), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosGetShrSeg(kName, &got), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(run.Entries().empty());
}

TEST(Segments, BadArguments)
{
    ScopedRuntimeDir run;
    SEL sel = 0;
    char bad[] = "VELKRIN";
    EXPECT_EQ(DosAllocShrSeg(10, bad, &sel), ERROR_INVALID_NAME);
    EXPECT_EQ(DosGetShrSeg(bad, &sel), ERROR_INVALID_NAME);
    EXPECT_EQ(DosAllocShrSeg(10, kName, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosFreeSeg(0), ERROR_INVALID_HANDLE);
    // Refused calls must leave nothing behind, also where the name was valid and just the
    // selector's address was missing.
    EXPECT_TRUE(run.Entries().empty());
}

// A size of 0 stands for 65536 bytes, one more than 16 bits can express. Offset 65535 is then the
// last byte, and writing it shows that the whole range is mapped.
TEST(Segments, SizeZeroIsAWholeSegment)
{
    ScopedRuntimeDir run;
    SEL sel = 0;
    ASSERT_EQ(DosAllocShrSeg(0, kName, &sel), NO_ERROR);
    static_cast<PBYTE>(MAKEP(sel, 0))[65535] = 1;
    EXPECT_EQ(std::filesystem::file_size(run.path() + "/shm.velkrin"), 65536u);
    EXPECT_EQ(DosFreeSeg(sel), NO_ERROR);
}

// Follows one name through three processes: it must stay taken while either probe lives, in
// whichever order the holders go, and become free once both are dead.
TEST(Segments, SingleCopyAcrossProcessesAndAfterSigkill)
{
    ScopedRuntimeDir run;
    TestProcess holder({PM_TEST_KERNEL_PROBE});
    ASSERT_EQ(holder.ReadLine(), "ready");
    holder.WriteLine("alloc \\SHAREMEM\\VELKRIN 37");
    ASSERT_EQ(holder.ReadLine(), "0");
    holder.WriteLine("poke 1 53");
    ASSERT_EQ(holder.ReadLine(), "0");

    SEL sel = 0;
    // The refusal comes from a hold in another process, since this one has none on the name yet.
    EXPECT_EQ(DosAllocShrSeg(37, kName, &sel), ERROR_ALREADY_EXISTS);

    // A reader in a third process sees the holder's bytes and keeps the name alive by itself.
    TestProcess reader({PM_TEST_KERNEL_PROBE});
    ASSERT_EQ(reader.ReadLine(), "ready");
    reader.WriteLine("get \\SHAREMEM\\VELKRIN");
    ASSERT_EQ(reader.ReadLine(), "0");
    reader.WriteLine("peek 1");
    EXPECT_EQ(reader.ReadLine(), "53");

    // SIGKILL cannot be caught, so the holder gets no chance to free its segment. Waiting for it
    // ensures that the process has ended before the next check.
    holder.Kill(SIGKILL);
    holder.Wait();
    EXPECT_EQ(DosAllocShrSeg(37, kName, &sel), ERROR_ALREADY_EXISTS);

    reader.Kill(SIGKILL);
    reader.Wait();
    // Nobody alive holds the name: it is stale and creation succeeds, with fresh contents.
    ASSERT_EQ(DosAllocShrSeg(37, kName, &sel), NO_ERROR);
    // Offset 1 held 53 in the old segment, so a 0 here shows that the leftover contents were not
    // taken over.
    EXPECT_EQ(*static_cast<PBYTE>(MAKEP(sel, 1)), 0);
    EXPECT_EQ(DosFreeSeg(sel), NO_ERROR);
    EXPECT_TRUE(run.Entries().empty());
}

TEST(Segments, StaleNameIsNotFoundAndRemoved)
{
    ScopedRuntimeDir run;
    TestProcess holder({PM_TEST_KERNEL_PROBE});
    ASSERT_EQ(holder.ReadLine(), "ready");
    holder.WriteLine("alloc \\SHAREMEM\\VELKRIN 10");
    ASSERT_EQ(holder.ReadLine(), "0");
    holder.Kill(SIGKILL);
    holder.Wait();
    // The killed process leaves its file behind. This makes sure that the empty directory further
    // down is the doing of DosGetShrSeg, which reports the name as not found and clears it away.
    EXPECT_FALSE(run.Entries().empty());
    SEL sel = 0;
    EXPECT_EQ(DosGetShrSeg(kName, &sel), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(run.Entries().empty());
}

// The creator has no special role: it can let go first, and the name then lasts until the process
// that merely joined frees it.
TEST(Segments, LastFreeInAnyProcessRemovesTheName)
{
    ScopedRuntimeDir run;
    SEL sel = 0;
    ASSERT_EQ(DosAllocShrSeg(10, kName, &sel), NO_ERROR);
    TestProcess reader({PM_TEST_KERNEL_PROBE});
    ASSERT_EQ(reader.ReadLine(), "ready");
    reader.WriteLine("get \\SHAREMEM\\VELKRIN");
    ASSERT_EQ(reader.ReadLine(), "0");
    ASSERT_EQ(DosFreeSeg(sel), NO_ERROR);
    EXPECT_FALSE(run.Entries().empty()); // the reader still holds it
    reader.WriteLine("free");
    ASSERT_EQ(reader.ReadLine(), "0");
    EXPECT_TRUE(run.Entries().empty());
}

TEST(RuntimeDir, RefusesADirectoryOthersCanReach)
{
    ScopedRuntimeDir run;
    SEL sel = 0;
    // Mode 0755 lets group and others read and enter but not write, and that is already enough for
    // refusal.
    ASSERT_EQ(::chmod(run.path().c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(pm::OpenRuntimeDir(error).fd);
    EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    // The segment call cannot pass on the text of the refusal; its caller sees only the access
    // error.
    EXPECT_EQ(DosAllocShrSeg(10, kName, &sel), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(run.Entries().empty());

    // The mode is put right first, so that ownership is the one remaining reason to refuse.
    ASSERT_EQ(::chmod(run.path().c_str(), 0700), 0);
    // Giving a directory to another user takes root's rights, so this half runs only as root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(run.path().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(pm::OpenRuntimeDir(error).fd);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
        EXPECT_EQ(DosAllocShrSeg(10, kName, &sel), ERROR_ACCESS_DENIED);
        ASSERT_EQ(::chown(run.path().c_str(), 0, 0), 0);
    }
}

TEST(RuntimeDir, RefusesASymbolicLinkHoweverItIsWritten)
{
    ScopedRuntimeDir run;
    const std::string target = run.path() + "/target", link = run.path() + "/link";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A trailing slash makes the system resolve the link, so a check on the path as written would
    // see the real directory behind it. The expected message shows the path without slashes in
    // each case.
    for (const std::string& name : {link, link + "/", link + "//"}) {
        ::setenv("PM_RUNTIME_DIR", name.c_str(), 1);
        std::string error;
        EXPECT_FALSE(pm::OpenRuntimeDir(error).fd) << name;
        EXPECT_EQ(error, "the runtime directory " + link + " is a symbolic link; refusing to use it") << name;
    }
    // A real directory named with a trailing slash is the same directory.
    ::setenv("PM_RUNTIME_DIR", (target + "/").c_str(), 1);
    std::string error;
    const pm::RuntimeDir dir = pm::OpenRuntimeDir(error);
    EXPECT_TRUE(dir.fd) << error;
    // The trailing slash is gone from the stored path, so names joined to it have a single
    // separator.
    EXPECT_EQ(dir.path, target);
}

TEST(RuntimeDir, CreatesAMissingDirectoryPrivate)
{
    ScopedRuntimeDir run;
    const std::string nested = run.path() + "/inner";
    ::setenv("PM_RUNTIME_DIR", nested.c_str(), 1);
    std::string error;
    pm::RuntimeDir dir = pm::OpenRuntimeDir(error);
    ASSERT_TRUE(dir.fd) << error;
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // A wider mode would make the directory fail the check that refuses 0755 above.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
