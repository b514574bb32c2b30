/*
 * Builds launch blocks with BUILDLAUNCHBLOCK and compares the bytes read back through the selector
 * with the expected ones. A table of cases checks the layout, and two separate tests check the
 * 65535-byte limit and a second block under a taken name. Each test sets up its ScopedRuntimeDir
 * before the first build, because the size and presence of a block are read from that folder.
 */
#include "launchblock.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::string_literals;
using pm::test::ScopedRuntimeDir;

struct Case {
    const char* what;
    const char* key;
    const char* path;
    const char* argument; // null: absent
    // The s suffix on the literals keeps the zero bytes inside; an octal digit right after \0
    // would join that escape.
    std::string block;
};

// Takes the length from the file behind the segment, so a block of the wrong size fails the
// comparison too.
std::string BlockBytes(const ScopedRuntimeDir& run, SEL sel)
{
    const auto size = std::filesystem::file_size(run.path() + "/shm.velkrin");
    return std::string(static_cast<const char*>(MAKEP(sel, 0)), size);
}

class LaunchBlock : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchBlock, IsLaidOutExactly)
{
    const Case& c = GetParam();
    ScopedRuntimeDir run;
    // A null argument must not reach the std::string constructor; line by line, the call below
    // restores the null.
    std::string key = c.key, path = c.path, argument = c.argument ? c.argument : "";
    SEL sel = 0;
    ASSERT_EQ(BUILDLAUNCHBLOCK(key.data(), path.data(), c.argument ? argument.data() : nullptr, &sel), 0);
    EXPECT_EQ(BlockBytes(run, sel), c.block);
    EXPECT_EQ(DosFreeSeg(sel), 0);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Example1 takes 3 + 13 + 9 + 11 + 1 = 37 bytes. In Example3 the first dot lies in the directory,
// so the name is cut to C:\APP.
INSTANTIATE_TEST_SUITE_P(
    Examples, LaunchBlock,
    ::testing::Values(
        Case{"Example1", "F5", "C:\\OS2\\E.EXE", "README.TXT",
             "\x46\x35\x00\x43\x3A\x5C\x4F\x53\x32\x5C\x45\x2E\x45\x58\x45\x00\x43\x3A\x5C\x4F\x53\x32\x5C\x45\x00"
             "\x52\x45\x41\x44\x4D\x45\x2E\x54\x58\x54\x00\x00"s},
        Case{"Example2NoDotNoArgument", "F1", "C:\\UTIL\\VIEWER", nullptr,
             "F1\0C:\\UTIL\\VIEWER\0C:\\UTIL\\VIEWER\0\0\0"s},
        Case{"Example3DotInDirectory", "F9", "C:\\APP.V2\\MAIN.EXE", "-X DATA.TXT",
             "F9\0C:\\APP.V2\\MAIN.EXE\0C:\\APP\0-X DATA.TXT\0\0"s},
        Case{"EmptyArgumentIsNoArgument", "F1", "C:\\UTIL\\VIEWER", "",
             "F1\0C:\\UTIL\\VIEWER\0C:\\UTIL\\VIEWER\0\0\0"s},
        Case{"LeadingDotGivesEmptyProgramName", "F2", ".\\TOOL.EXE", "A", "F2\0.\\TOOL.EXE\0\0A\0\0"s},
        Case{"F10StoredWhole", "F10", "X", nullptr, "F10\0X\0X\0\0\0"s},
        Case{"OneCharacterKey", "F", "X.Y", nullptr, "F\0X.Y\0X\0\0\0"s},
        Case{"EmptyKey", "", "PROG", "ARG", "\0PROG\0PROG\0ARG\0\0"s},
        Case{"DoubleByteAndQuotesPassThrough", "F3", "/opt/\x81\x2E/run", "\"a b\" \\\"c",
             "F3\0/opt/\x81\x2E/run\0/opt/\x81\0\"a b\" \\\"c\0\0"s}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LaunchBlockLimits, LargestBlockFitsAndOneMoreByteIsRefused)
{
    ScopedRuntimeDir run;
    // Key "F5" (3), no dot, so program path and name take L2 each, empty argument (1), end mark (1).
    std::string key = "F5";
    // The path gets 32764 characters, so L2 is 32765 and the total 3 + 65530 + 1 + 1 = 65535.
    std::string path((65535 - 3 - 1 - 1) / 2 - 1, 'p');
    ASSERT_EQ(3 + 2 * (path.size() + 1) + 1 + 1, 65535u);
    SEL sel = 0;
    ASSERT_EQ(BUILDLAUNCHBLOCK(key.data(), path.data(), nullptr, &sel), 0);
    EXPECT_EQ(std::filesystem::file_size(run.path() + "/shm.velkrin"), 65535u);
    EXPECT_EQ(DosFreeSeg(sel), 0);

    std::string argument = "x"; // one byte more
    EXPECT_EQ(BUILDLAUNCHBLOCK(key.data(), path.data(), argument.data(), &sel), ERROR_NOT_ENOUGH_MEMORY);
    // The total is 140007, which cut to 16 bits would be 8935 and pass as a small block.
    std::string huge(70000, 'q');
    EXPECT_EQ(BUILDLAUNCHBLOCK(key.data(), huge.data(), nullptr, &sel), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(run.Entries().empty()); // nothing was created
}

TEST(LaunchBlockLimits, SecondBlockIsRefusedAndTheFirstKept)
{
    ScopedRuntimeDir run;
    std::string key = "F5", path = "C:\\OS2\\E.EXE", argument = "README.TXT";
    SEL first = 0, second = 0;
    ASSERT_EQ(BUILDLAUNCHBLOCK(key.data(), path.data(), argument.data(), &first), 0);
    const std::string before = BlockBytes(run, first);
    // Different contents, so that any overwriting of the first block would show.
    std::string key2 = "F6", path2 = "OTHER";
    EXPECT_EQ(BUILDLAUNCHBLOCK(key2.data(), path2.data(), nullptr, &second), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(BlockBytes(run, first), before);
    EXPECT_EQ(DosFreeSeg(first), 0);
}

} // namespace
