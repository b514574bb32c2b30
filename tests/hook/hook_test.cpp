// The key-press path across processes: a launch block made by one process, the hook library loaded
// by name in others, and the program starts that the configured function key calls for.
#include "recorder_log.h"
#include "test_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using pm::test::ScopedRuntimeDir;
using pm::test::ScopedTempDir;
using pm::test::TestProcess;

class KeyPressPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Worked example 1's shape: a program file E.EXE whose program name is cut at its ".".
        program_ = tmp_.path() + "/E.EXE";
        std::filesystem::copy_file(PM_TEST_RECORDER, program_);
        log_ = tmp_.path() + "/starts.log";
        ::setenv("PM_RECORDER_LOG", log_.c_str(), 1);
        ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    }
    void TearDown() override
    {
        ::unsetenv("PM_RECORDER_LOG");
        ::unsetenv("PM_LIBPATH");
    }

    std::unique_ptr<TestProcess> Block(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {PM_TEST_BLOCK_HOLDER};
        argv.insert(argv.end(), args.begin(), args.end());
        auto holder = std::make_unique<TestProcess>(argv);
        EXPECT_EQ(holder->ReadLine(), "0");
        return holder;
    }

    static void Free(TestProcess& holder)
    {
        holder.CloseInput();
        EXPECT_EQ(holder.ReadLine(), "freed");
        holder.Wait();
    }

    std::unique_ptr<TestProcess> Feeder()
    {
        auto feeder = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_HOOK_FEEDER});
        EXPECT_EQ(feeder->ReadLine(), "ready");
        EXPECT_EQ(Ask(*feeder, "load"), "0");
        return feeder;
    }

    static std::string Ask(TestProcess& p, const std::string& command)
    {
        p.WriteLine(command);
        return p.ReadLine(30000);
    }

    // Feeds one key-down of a function key (VK_F1 + n); the hook must pass it on untouched.
    static void Key(TestProcess& feeder, unsigned vk, unsigned flags = KC_VIRTUALKEY | KC_SCANCODE)
    {
        char line[64];
        std::snprintf(line, sizeof line, "feed 7a %x %x", flags, vk);
        EXPECT_EQ(Ask(feeder, line), "0 same");
    }

    std::vector<pm::test::RecordedStart> Starts(TestProcess& feeder)
    {
        EXPECT_EQ(Ask(feeder, "settle"), "0");
        return pm::test::ReadRecorderLog(log_);
    }

    ScopedRuntimeDir run_;
    ScopedTempDir tmp_;
    std::string program_;
    std::string log_;
};

TEST_F(KeyPressPath, StartsExactlyOnConfiguredKeyDowns)
{
    auto holder = Block({"F5", program_, "README.TXT"});
    auto feeder = Feeder();
    struct Record {
        const char* what;
        unsigned msg, flags, vk, repeat;
    } stream[] = {
        {"mouse move first", WM_MOUSEMOVE, 0, 0, 1},
        {"F5 key-up", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP | KC_PREVDOWN, VK_F5, 1},
        {"F5 down", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE, VK_F5, 1},                    // start
        {"F5 auto-repeat", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE | KC_PREVDOWN, VK_F5, 1}, // start
        {"F6 down", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE, VK_F6, 1},
        {"F10 down", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE, VK_F10, 1},
        {"shift+F5", WM_CHAR, KC_VIRTUALKEY | KC_SCANCODE | KC_SHIFT, VK_F5, 1},      // start
        {"F5 repeat count 3", WM_CHAR, KC_VIRTUALKEY | KC_PREVDOWN, VK_F5, 3},         // start, once
        {"F5 without KC_VIRTUALKEY", WM_CHAR, KC_SCANCODE, VK_F5, 1},                   // start
        {"below F1", WM_CHAR, KC_VIRTUALKEY, VK_SYSRQ, 1},
        {"not WM_CHAR", WM_BUTTON1DOWN, KC_VIRTUALKEY, VK_F5, 1},
    };
    for (const Record& r : stream) {
        char line[64];
        std::snprintf(line, sizeof line, "feed %x %x %x %u", r.msg, r.flags, r.vk, r.repeat);
        EXPECT_EQ(Ask(*feeder, line), "0 same") << r.what;
    }
    const auto starts = Starts(*feeder);
    ASSERT_EQ(starts.size(), 5u);
    const std::vector<std::string> argv = {tmp_.path() + "/E", "README.TXT"};
    for (const auto& s : starts) {
        EXPECT_EQ(s.argv, argv);
        EXPECT_EQ(s.ppid, feeder->pid()); // a child of the process that read the key
        EXPECT_EQ(s.descriptors, "-");   // no descriptor of the platform leaked into it
    }
    Free(*holder);
}

TEST_F(KeyPressPath, ArgumentStringIsSplitForTheStartedProgram)
{
    auto holder = Block({"F9", program_, "-X \"DATA FILE.TXT\" a\\\\\\\"b"});
    auto feeder = Feeder();
    Key(*feeder, VK_F9);
    const auto starts = Starts(*feeder);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv, (std::vector<std::string>{tmp_.path() + "/E", "-X", "DATA FILE.TXT", "a\\\"b"}));
    Free(*holder);
}

TEST_F(KeyPressPath, KeyCacheIsOneInstanceForAllProcesses)
{
    auto first_block = Block({"F5", program_, "FIRST"});
    auto first = Feeder();
    EXPECT_EQ(Ask(*first, "feed 70 0 0"), "0 same"); // any first call reads the key
    Free(*first_block);

    // A new block with another key, read by a process that loads the module while the first one
    // still has it: the cached F5 stays in force, the new block's program and arguments are started.
    auto second_block = Block({"F6", program_, "SECOND"});
    auto second = Feeder();
    Key(*second, VK_F6);
    Key(*second, VK_F5);
    auto starts = Starts(*second);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv.back(), "SECOND");
    EXPECT_EQ(starts[0].ppid, second->pid());

    // With no process holding the module, the next load starts from a blank cache.
    EXPECT_EQ(Ask(*first, "unload"), "0");
    EXPECT_EQ(Ask(*second, "unload"), "0");
    auto third = Feeder();
    Key(*third, VK_F5);
    Key(*third, VK_F6);
    starts = Starts(*third);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].ppid, third->pid());
    Free(*second_block);
}

TEST_F(KeyPressPath, KeyNameSecondCharacterAlone)
{
    struct Case {
        const char* key;
        unsigned starts_on; // 0: nothing starts
    } cases[] = {
        {"F5", VK_F5}, {"f5", VK_F5}, {"X5", VK_F5}, {"F10", VK_F1}, {"F12", VK_F1}, {"F9", VK_F9}, {"F1", VK_F1},
        {"F", 0},  // the terminator at offset 1: the cache holds 0
        {"F0", 0}, // '0' is no function key
    };
    for (const Case& c : cases) {
        std::filesystem::remove(log_);
        auto holder = Block({c.key, program_});
        auto feeder = Feeder();
        for (unsigned vk = VK_F1; vk <= VK_F12; ++vk)
            Key(*feeder, vk);
        const auto starts = Starts(*feeder);
        if (c.starts_on == 0) {
            EXPECT_TRUE(starts.empty()) << c.key;
        } else {
            EXPECT_EQ(starts.size(), 1u) << c.key;
        }
        EXPECT_EQ(Ask(*feeder, "unload"), "0");
        feeder.reset();
        Free(*holder);
    }
}

TEST_F(KeyPressPath, BlankOrUnreadableKeyIsReadAgainOnEveryCall)
{
    // No block at all: nothing starts and nothing breaks; the cache stays blank.
    auto feeder = Feeder();
    Key(*feeder, VK_F5);
    EXPECT_EQ(Ask(*feeder, "start"), "1");
    EXPECT_TRUE(Starts(*feeder).empty());

    // A key name whose second character is a blank also leaves the cache blank.
    auto blank = Block({"F ", program_});
    Key(*feeder, VK_F5);
    Free(*blank);
    EXPECT_TRUE(Starts(*feeder).empty());

    // So the next block's key is read on the next call.
    auto block = Block({"F5", program_});
    Key(*feeder, VK_F5);
    EXPECT_EQ(Starts(*feeder).size(), 1u);
    Free(*block);
}

TEST_F(KeyPressPath, OneCharacterKeyIsCachedAsZeroAndNeverReadAgain)
{
    auto one = Block({"F", program_});
    auto feeder = Feeder();
    Key(*feeder, VK_F5);
    Free(*one);
    auto block = Block({"F5", program_});
    Key(*feeder, VK_F5);
    EXPECT_TRUE(Starts(*feeder).empty());
    Free(*block);
}

TEST_F(KeyPressPath, ThousandStartsLeaveNoZombieAndNoDescriptor)
{
    auto holder = Block({"F5", "/bin/true"});
    auto feeder = Feeder();
    EXPECT_EQ(Ask(*feeder, "start"), "1"); // the first start sets up what every later one shares
    EXPECT_EQ(Ask(*feeder, "settle"), "0");
    const std::string descriptors = Ask(*feeder, "fds");
    EXPECT_EQ(Ask(*feeder, "start 1000"), "1");
    EXPECT_EQ(Ask(*feeder, "settle"), "0");
    EXPECT_EQ(Ask(*feeder, "zombies"), "0");
    EXPECT_EQ(Ask(*feeder, "fds"), descriptors);
    Free(*holder);
}

} // namespace
