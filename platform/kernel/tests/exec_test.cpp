/*
 * Starts real programs through DosExecPgm and checks what they received, how their end is reported
 * and what remains of them. The evidence comes from a recorder program, which logs its arguments,
 * process ids and descriptors to the file named by PM_RECORDER_LOG, from the exit codes of small
 * /bin/sh scripts, and from /proc. The fixture sets the log variable, so a test that passes its
 * own environment block also redirects or silences the log. Children and descriptors are counted
 * for the whole process, so each test must leave no child behind; TearDown waits for that.
 */
#include "recorder_log.h"
#include "test_process.h"

#include <pm/kernel.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;
using pm::test::ReadRecorderLog;
using pm::test::WaitForRecorderLog;

// The program-name string, the argument string and the closing zero byte.
std::string ArgumentBlock(const std::string& name, const std::string& arguments)
{
    // The zero bytes are appended as characters, since a string literal would end at the first
    // one. "sh" with "-c x" becomes "sh\0-c x\0\0".
    std::string block = name;
    block += '\0';
    block += arguments;
    block += '\0';
    block += '\0';
    return block;
}

// "NAME=value\0...\0\0".
std::string EnvironmentBlock(const std::vector<std::string>& variables)
{
    // An empty list still yields a zero byte: a block without variables, which is not the same as
    // passing no block.
    std::string block;
    for (const std::string& v : variables)
        block += v + '\0';
    block += '\0';
    return block;
}

// Null for `block` or `environment` reaches DosExecPgm as a null pointer. The program name is
// copied because the call takes a pointer to non-const characters.
USHORT Exec(USHORT flags, std::string* block, const std::string& program, RESULTCODES& results,
            std::string* environment = nullptr, PCHAR fail_name = nullptr, SHORT fail_size = 0)
{
    std::string path = program;
    return DosExecPgm(fail_name, fail_size, flags, block ? block->data() : nullptr,
                      environment ? environment->data() : nullptr, &results, path.data());
}

// `state` is the letter from /proc/PID/stat; 'Z' is a process that has ended but has not been
// reaped.
struct Child {
    pid_t pid;
    char state;
};

// Finds children by reading the parent id of every process in /proc, which disturbs nothing: a
// wait call could reap the very zombies the tests look for.
std::vector<Child> ChildrenOfThisProcess()
{
    std::vector<Child> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        // A process may end between the listing and this read; it is then skipped.
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // The program's name stands in parentheses and may itself hold blanks or a ')', so the
        // fields are counted from the last one. After it come the state and the parent id.
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(paren + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid())
            children.push_back({static_cast<pid_t>(std::stol(name)), state});
    }
    return children;
}

std::string Describe(const std::vector<Child>& children)
{
    std::string text;
    for (const Child& c : children)
        text += std::to_string(c.pid) + ":" + c.state + " ";
    return text;
}

// Polls every 5 ms. The condition is tried before the clock, so it is evaluated at least once
// whatever the timeout.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<int> OpenDescriptors()
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    // The listing needs a descriptor itself, which would otherwise appear in the result.
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return fds;
}

// What a child of this process may rightly hold above 2: the descriptors without close-on-exec.
std::set<int> InheritableDescriptors()
{
    std::set<int> fds;
    for (int fd : OpenDescriptors()) {
        if (fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            fds.insert(fd);
    }
    return fds;
}

// What each open descriptor refers to, as its link in /proc shows it: a path, or a text such as
// "anon_inode:[pidfd]" for a kernel object without one.
std::set<std::string> DescriptorTargets()
{
    std::set<std::string> targets;
    for (int fd : OpenDescriptors()) {
        // With an error code, a descriptor that cannot be read gives an empty target instead of an
        // exception.
        std::error_code ec;
        targets.insert(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    }
    return targets;
}

// Reads the recorder's list: "3,5" gives 3 and 5, and "-" stands for none.
std::set<int> ParseDescriptors(const std::string& list)
{
    std::set<int> fds;
    if (list == "-")
        return fds;
    std::stringstream ss(list);
    for (std::string item; std::getline(ss, item, ',');)
        fds.insert(std::stoi(item));
    return fds;
}

// Sets an environment variable for one scope and then restores what was there. Only the pointer to
// the name is kept, so the name must outlive the object; the tests pass literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // Copied before setenv, which may invalidate the string that getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable did not exist, so that the destructor removes it instead of leaving
    // it set to nothing.
    std::optional<std::string> old_;
};

// Gives each test its own runtime directory, temporary directory and recorder log. TearDown runs
// before the members are destroyed, so the children are awaited while their directories still
// exist.
class DosExecPgmTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every test ends with its children gone: the platform's reaped, the test's own waited for.
        EXPECT_TRUE(WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 20000))
            << "left: " << Describe(ChildrenOfThisProcess());
    }

    // Lets a test that starts several programs in turn find only the latest start in the log.
    void ClearLog() { std::ofstream(log_, std::ios::trunc); }

    pm::test::ScopedRuntimeDir runtime_;
    pm::test::ScopedTempDir temp_;
    // The order of the members matters: the path is built from `temp_`, and `log_env_` below takes
    // it from here.
    const std::string log_ = temp_.path() + "/log";
    ScopedEnv log_env_{"PM_RECORDER_LOG", log_};
};

TEST_F(DosExecPgmTest, ArgvIsTheProgramNameThenTheSplitArgumentString)
{
    struct Case {
        const char* name;
        std::optional<std::string> block;
        Arguments argv;
    };
    // Without a block, argv[0] is the program's path; with one, it is the block's first string,
    // even an empty one. In the third case the text ` a "b c"`, a tab, `d\"e  "" ` yields four
    // arguments: a, b c, d"e and an empty one.
    const Case cases[] = {
        {"NoArgumentBlock", std::nullopt, {PM_TEST_RECORDER}},
        {"NameOnly", ArgumentBlock("recorder", ""), {"recorder"}},
        {"QuotesEscapesAndEmpty", ArgumentBlock("recorder", " a \"b c\"\td\\\"e  \"\" "),
         {"recorder", "a", "b c", "d\"e", ""}},
        {"LaunchBlockTail", ArgumentBlock("C:\\APP", "-X DATA.TXT"), {"C:\\APP", "-X", "DATA.TXT"}},
        {"QuotedWorkedArgument", ArgumentBlock("C:\\APP", "\"-X DATA.TXT\""), {"C:\\APP", "-X DATA.TXT"}},
        {"EmptyProgramName", ArgumentBlock("", "x"), {"", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        // A copy, because the call takes a non-const pointer and the table is const.
        std::optional<std::string> block = c.block;
        RESULTCODES results{};
        ASSERT_EQ(Exec(EXEC_SYNC, block ? &*block : nullptr, PM_TEST_RECORDER, results), NO_ERROR);
        EXPECT_EQ(results.codeTerminate, TC_EXIT);
        EXPECT_EQ(results.codeResult, 0);
        const auto starts = ReadRecorderLog(log_);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].argv, c.argv);
    }
}

TEST_F(DosExecPgmTest, AsyncReturnsWhileTheChildRunsAndNeedsNoStringAfterwards)
{
    // Keeps the child alive for a second after it has logged its start, long enough to be
    // observed.
    ScopedEnv sleep_env("PM_RECORDER_SLEEP_MS", "1000");
    std::string block = ArgumentBlock("recorder", "one \"two three\"");
    std::string program = PM_TEST_RECORDER;
    RESULTCODES results{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, block.data(), nullptr, &results, program.data()), NO_ERROR);
    // The strings are overwritten as soon as the call returns. A child that still depended on them
    // would log x's.
    std::fill(block.begin(), block.end(), 'x');
    std::fill(program.begin(), program.end(), 'x');

    // The call may return before the child has written its line, so the log has to be waited for.
    const auto starts = WaitForRecorderLog(log_, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv, (Arguments{"recorder", "one", "two three"}));
    EXPECT_EQ(starts[0].ppid, ::getpid());
    // An asynchronous start reports the low 16 bits of the process id here: 70000 would appear as
    // 4464.
    EXPECT_EQ(results.codeTerminate, static_cast<USHORT>(starts[0].pid & 0xFFFF));
    // The recorder sleeps after writing its line, so the call cannot have waited for its end.
    const auto children = ChildrenOfThisProcess();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].pid, starts[0].pid);
    EXPECT_NE(children[0].state, 'Z');
}

TEST_F(DosExecPgmTest, BareNameIsSearchedInPathAndAPathIsUsedAsGiven)
{
    const std::string bin = temp_.path() + "/bin";
    std::filesystem::create_directory(bin);
    // The link's name exists only in this new directory, so finding the program proves that PATH
    // was searched.
    std::filesystem::create_symlink(PM_TEST_RECORDER, bin + "/pm-recorder-on-path");
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));

    std::string block = ArgumentBlock("pm-recorder-on-path", "arg");
    RESULTCODES results{};
    ASSERT_EQ(Exec(EXEC_SYNC, &block, "pm-recorder-on-path", results), NO_ERROR);
    const auto starts = ReadRecorderLog(log_);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argv, (Arguments{"pm-recorder-on-path", "arg"}));

    // A slash in the name rules out the search: the program is on PATH, yet the missing folder
    // decides the result.
    EXPECT_EQ(Exec(EXEC_SYNC, &block, "pm-no-such-folder/pm-recorder-on-path", results), ERROR_PATH_NOT_FOUND);
}

TEST_F(DosExecPgmTest, EnvironmentIsInheritedOrTakenFromTheBlock)
{
    ScopedEnv probe("PM_EXEC_PROBE", "inherited value");
    RESULTCODES results{};

    // Quotes pass through two readers. The splitter turns each `\"` into a plain quote and keeps
    // the text after -c as one argument; the shell then runs `test "$PM_EXEC_PROBE" = 'inherited
    // value'`, and its exit code is the answer.
    std::string check_inherited = ArgumentBlock("sh", "-c \"test \\\"$PM_EXEC_PROBE\\\" = 'inherited value'\"");
    ASSERT_EQ(Exec(EXEC_SYNC, &check_inherited, "/bin/sh", results), NO_ERROR);
    EXPECT_EQ(results.codeResult, 0);
    // A second proof of inheritance: the recorder can log here only if the fixture's
    // PM_RECORDER_LOG reached it.
    ASSERT_EQ(Exec(EXEC_SYNC, nullptr, PM_TEST_RECORDER, results), NO_ERROR);
    EXPECT_EQ(ReadRecorderLog(log_).size(), 1u);

    // Only what the block holds: neither the caller's probe nor its recorder log.
    const std::string other_log = temp_.path() + "/other-log";
    std::string environment = EnvironmentBlock({"PM_RECORDER_LOG=" + other_log, "PM_EXEC_PROBE=given value"});
    ASSERT_EQ(Exec(EXEC_SYNC, nullptr, PM_TEST_RECORDER, results, &environment), NO_ERROR);
    EXPECT_EQ(ReadRecorderLog(other_log).size(), 1u);
    // Still the one line from the inherited run, so the block replaced the caller's environment
    // and was not added to it.
    EXPECT_EQ(ReadRecorderLog(log_).size(), 1u);
    ScopedEnv caller_only("PM_EXEC_CALLER_ONLY", "1");
    // `${NAME+set}` expands to "set" even when the variable is empty, so `test -z` succeeds only
    // if it does not exist at all.
    std::string check_given = ArgumentBlock(
        "sh", "-c \"test \\\"$PM_EXEC_PROBE\\\" = 'given value' && test -z \\\"${PM_EXEC_CALLER_ONLY+set}\\\"\"");
    ASSERT_EQ(Exec(EXEC_SYNC, &check_given, "/bin/sh", results, &environment), NO_ERROR);
    EXPECT_EQ(results.codeResult, 0);
    // A block without variables must give an empty environment and not fall back to inheriting the
    // caller's.
    std::string empty = EnvironmentBlock({});
    std::string check_empty = ArgumentBlock("sh", "-c \"test -z \\\"${PM_EXEC_PROBE+set}\\\"\"");
    ASSERT_EQ(Exec(EXEC_SYNC, &check_empty, "/bin/sh", results, &empty), NO_ERROR);
    EXPECT_EQ(results.codeResult, 0);
}

TEST_F(DosExecPgmTest, ChildHoldsNoDescriptorOfThePlatform)
{
    // Platform descriptors that exist meanwhile: a segment, the reaper's epoll and pending pidfds.
    SEL sel = 0;
    ASSERT_EQ(DosAllocShrSeg(64, const_cast<PSZ>("\\SHAREMEM\\EXECFDTEST"), &sel), NO_ERROR);
    // The sleepers write to a log of their own, so that `log_` holds only the child under
    // examination.
    std::string sleepers =
        EnvironmentBlock({"PM_RECORDER_LOG=" + temp_.path() + "/sleepers", "PM_RECORDER_SLEEP_MS=1000"});
    RESULTCODES results{};
    // Two children still running keep their pidfds open in this process while the next one starts.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &sleepers), NO_ERROR);
    // These assertions establish the precondition. If no such descriptors were open, the
    // comparison below would succeed without showing anything.
    const auto targets = DescriptorTargets();
    ASSERT_TRUE(targets.contains("anon_inode:[pidfd]"));
    ASSERT_TRUE(targets.contains("anon_inode:[eventpoll]"));
    ASSERT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [&](const std::string& t) { return t.starts_with(runtime_.path()); }));

    ASSERT_EQ(Exec(EXEC_SYNC, nullptr, PM_TEST_RECORDER, results), NO_ERROR);
    const auto starts = ReadRecorderLog(log_);
    ASSERT_EQ(starts.size(), 1u);
    // Equality works both ways: the child has nothing of the platform's, and it has not lost
    // descriptors that this process was itself given as inheritable.
    EXPECT_EQ(ParseDescriptors(starts[0].descriptors), InheritableDescriptors()) << starts[0].descriptors;
    EXPECT_EQ(DosFreeSeg(sel), NO_ERROR);
}

TEST_F(DosExecPgmTest, FailuresSayWhyAndNameTheProgram)
{
    const std::string plain = temp_.path() + "/plain";
    std::ofstream(plain) << "data\n";
    ::chmod(plain.c_str(), 0644);
    // Executable, but with no interpreter line, so the system refuses its format. The refusal must
    // be reported; handing the file to a shell would run it.
    const std::string script = temp_.path() + "/noformat";
    std::ofstream(script) << "echo no interpreter line\n";
    ::chmod(script.c_str(), 0755);
    struct Case {
        const char* name;
        std::string program;
        USHORT error;
    };
    // A missing last component is a file not found, while a missing or unusable folder before it
    // is a path not found. A folder named as the program is an access error.
    const Case cases[] = {
        {"MissingFile", temp_.path() + "/missing", ERROR_FILE_NOT_FOUND},
        {"BareNameNotOnPath", "pm-no-such-program", ERROR_FILE_NOT_FOUND},
        {"MissingFolder", temp_.path() + "/nofolder/program", ERROR_PATH_NOT_FOUND},
        {"FileUsedAsFolder", plain + "/program", ERROR_PATH_NOT_FOUND},
        {"NotExecutable", plain, ERROR_ACCESS_DENIED},
        {"Folder", temp_.path(), ERROR_ACCESS_DENIED},
        {"NoExecutableFormat", script, ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        // An asynchronous start must report the same errors in its return value, although it does
        // not wait for the program.
        for (USHORT flags : {EXEC_ASYNC, EXEC_SYNC}) {
            SCOPED_TRACE(std::string(c.name) + (flags == EXEC_ASYNC ? " async" : " sync"));
            char fail_name[260];
            // Filled beforehand, so that a name the call did not write cannot look like a correct
            // one.
            std::memset(fail_name, '#', sizeof fail_name);
            RESULTCODES results{};
            std::string block = ArgumentBlock("x", "y");
            EXPECT_EQ(Exec(flags, &block, c.program, results, nullptr, fail_name, sizeof fail_name), c.error);
            EXPECT_STREQ(fail_name, c.program.c_str());
        }
    }
}

TEST_F(DosExecPgmTest, FailNameIsCutToItsBuffer)
{
    RESULTCODES results{};
    char fail_name[8];
    std::memset(fail_name, '#', sizeof fail_name);
    // A size of 5 leaves room for four characters and the closing zero: "/no/". The three '#'
    // behind them show that nothing was written past the given size.
    EXPECT_EQ(Exec(EXEC_ASYNC, nullptr, "/no/such/program", results, nullptr, fail_name, 5), ERROR_PATH_NOT_FOUND);
    // The explicit length of 8 makes the comparison go on past the zero byte.
    EXPECT_EQ(std::string(fail_name, sizeof fail_name), std::string("/no/\0###", 8));

    std::memset(fail_name, '#', sizeof fail_name);
    // With size 0 there is no room even for the closing zero, so the buffer must stay as it was.
    // The call after it passes no buffer but a size, which must not change the error either.
    EXPECT_EQ(Exec(EXEC_ASYNC, nullptr, "/no/such/program", results, nullptr, fail_name, 0), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(std::string(fail_name, sizeof fail_name), "########");
    EXPECT_EQ(Exec(EXEC_ASYNC, nullptr, "/no/such/program", results, nullptr, nullptr, 5), ERROR_PATH_NOT_FOUND);
}

TEST_F(DosExecPgmTest, RefusesUnknownFlagsAndMissingArgumentsWithoutStarting)
{
    RESULTCODES results{};
    std::string program = PM_TEST_RECORDER;
    // Values that are neither EXEC_SYNC nor EXEC_ASYNC.
    for (USHORT flags : {2, 3, 4, 0xFFFF}) {
        EXPECT_EQ(DosExecPgm(nullptr, 0, flags, nullptr, nullptr, &results, program.data()),
                  ERROR_INVALID_FUNCTION)
            << flags;
    }
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, nullptr, nullptr, &results, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, nullptr, nullptr, nullptr, program.data()),
              ERROR_INVALID_PARAMETER);
    // Neither a child nor a log line: the arguments were refused before anything was started.
    EXPECT_TRUE(ChildrenOfThisProcess().empty());
    EXPECT_TRUE(ReadRecorderLog(log_).empty());
}

TEST_F(DosExecPgmTest, SyncWaitsAndSaysHowTheProgramEnded)
{
    struct Case {
        const char* script;
        USHORT terminate;
        USHORT result;
    };
    // A normal end gives the exit code and a signal gives its number. SIGSEGV counts as a trap,
    // whereas SIGKILL and SIGTERM count as a killed process. `$$` is the shell's own id, so each
    // of these scripts ends itself.
    const Case cases[] = {
        {"exit 0", TC_EXIT, 0},
        {"exit 7", TC_EXIT, 7},
        {"kill -KILL $$", TC_KILLPROCESS, SIGKILL},
        {"kill -TERM $$", TC_KILLPROCESS, SIGTERM},
        {"kill -SEGV $$", TC_TRAP, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The quotes keep a script with blanks together: `-c "exit 7"` arrives as two arguments,
        // -c and exit 7.
        std::string block = ArgumentBlock("sh", std::string("-c \"") + c.script + "\"");
        // Starts from values that no case expects, so a field left unwritten is noticed.
        RESULTCODES results{0xFFFF, 0xFFFF};
        ASSERT_EQ(Exec(EXEC_SYNC, &block, "/bin/sh", results), NO_ERROR);
        EXPECT_EQ(results.codeTerminate, c.terminate);
        EXPECT_EQ(results.codeResult, c.result);
        EXPECT_TRUE(ChildrenOfThisProcess().empty()) << "the call returned before reaping its child";
    }
}

TEST_F(DosExecPgmTest, ProgramStartsWithNoSignalBlockedOrIgnored)
{
    // Ignored signals and the signal mask both survive exec, so the program has a clean state only
    // if the start resets them. SIGUSR2 is ignored here for the whole process.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &previous);
    RESULTCODES results{};
    // The mask belongs to a thread, so a separate thread blocks the signals and makes the call,
    // and the test's own mask stays unchanged. The script reads the hexadecimal masks of its
    // shell, in which signal n is bit n-1: a blocked SIGTERM, 15, would show as 0x4000 and make it
    // exit with 1.
    std::thread caller([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        // Signals 1 to 31 only: the C library keeps its own above them.
        std::string block = ArgumentBlock(
            "sh", "-c \"while read k v; do case $k in SigBlk:|SigIgn:) "
                  "test $((0x$v & 0x7fffffff)) = 0 || exit 1;; esac; done < /proc/$$/status\"");
        EXPECT_EQ(Exec(EXEC_SYNC, &block, "/bin/sh", results), NO_ERROR);
    });
    // Joined before SIGUSR2 is restored, since the program must start while the signal is still
    // ignored.
    caller.join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(results.codeTerminate, TC_EXIT);
    EXPECT_EQ(results.codeResult, 0);
}

TEST_F(DosExecPgmTest, ThousandAsyncStartsLeaveNoZombieAndNoDescriptor)
{
    // Without a recorder log the recorder ends at once.
    std::string quick = EnvironmentBlock({});
    RESULTCODES results{};
    // One start comes before the count, so that descriptors the platform opens once and keeps
    // belong to the baseline and do not look like a leak.
    ASSERT_EQ(Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &quick), NO_ERROR);
    ASSERT_TRUE(WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 10000));
    const size_t baseline = OpenDescriptors().size();

    // 4 threads with 250 starts each make the thousand, and also let starts and reaping overlap.
    constexpr int kThreads = 4;
    constexpr int kStartsPerThread = 250;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own block, because the call takes a pointer to non-const
            // characters.
            std::string environment = EnvironmentBlock({});
            for (int i = 0; i < kStartsPerThread; ++i) {
                RESULTCODES r{};
                if (Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, r, &environment) != NO_ERROR)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 60000))
        << "left: " << Describe(ChildrenOfThisProcess());
    // Polled as well, since a child can be gone from /proc shortly before the descriptor that
    // watched it is closed.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors().size() == baseline; }, 10000))
        << OpenDescriptors().size() << " descriptors open, " << baseline << " before";
}

TEST_F(DosExecPgmTest, NeverReapsAChildItDidNotStart)
{
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    // Leaves at once, without running the exit handlers and test code that the copy inherited.
    if (forked == 0)
        ::_exit(5);
    char* argv[] = {const_cast<char*>(PM_TEST_RECORDER), nullptr};
    // No variables, so the recorder has no log to write and ends at once; the status of 2 is
    // checked at the end.
    char* no_environment[] = {nullptr};
    pid_t spawned = 0;
    ASSERT_EQ(::posix_spawn(&spawned, PM_TEST_RECORDER, nullptr, nullptr, argv, no_environment), 0);
    // Exactly the two children of this test, both ended and unreaped. A wait for any child inside
    // the platform would take one of them, and the count would never be 2 again.
    const auto only_zombies_of_mine = [&] {
        const auto children = ChildrenOfThisProcess();
        return children.size() == 2 && std::all_of(children.begin(), children.end(), [&](const Child& c) {
                   return (c.pid == forked || c.pid == spawned) && c.state == 'Z';
               });
    };
    ASSERT_TRUE(WaitUntil(only_zombies_of_mine, 10000)) << Describe(ChildrenOfThisProcess());

    // The platform's children end and are reaped while the test's own lie ready to be reaped.
    std::string quick = EnvironmentBlock({});
    RESULTCODES results{};
    // Three children of the platform end beside the two zombies; the check below passes only once
    // those three are gone and the two are still there.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &quick), NO_ERROR);
    EXPECT_TRUE(WaitUntil(only_zombies_of_mine, 10000)) << Describe(ChildrenOfThisProcess());

    int status = 0;
    // With WNOHANG the id comes back only if the child is still there to be reaped; one already
    // taken by somebody else would give -1.
    EXPECT_EQ(::waitpid(forked, &status, WNOHANG), forked);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_EQ(::waitpid(spawned, &status, WNOHANG), spawned);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST_F(DosExecPgmTest, ForkedCopyOfTheCallerReapsItsOwnChildren)
{
#ifdef __SANITIZE_THREAD__
    // Skipped under this sanitizer, because the copy has to start threads of its own.
    GTEST_SKIP() << "TSan cannot start threads in the child of a multi-threaded fork";
#endif
    // The caller's reaper runs before the fork; the copy must not lean on it.
    std::string quick = EnvironmentBlock({});
    RESULTCODES results{};
    ASSERT_EQ(Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &quick), NO_ERROR);
    ASSERT_TRUE(WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 10000));

    // Fork copies only the calling thread, so a thread that reaps for the caller does not exist in
    // the copy, although the memory that describes it does.
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        bool started = true;
        // After the first failure `started` stays false and no further program is started.
        for (int i = 0; i < 20; ++i)
            started = started && Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &quick) == NO_ERROR;
        // The same helper now looks for children of the copy, because it asks for the current
        // process id. The outcome travels in the exit status, since a failed expectation in the
        // copy would not reach the test's result.
        const bool reaped = WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 10000);
        ::_exit(started && reaped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The copy inherited the caller's descriptors and could have disturbed what they refer to, so
    // the caller starts and reaps once more.
    ASSERT_EQ(Exec(EXEC_ASYNC, nullptr, PM_TEST_RECORDER, results, &quick), NO_ERROR);
    EXPECT_TRUE(WaitUntil([] { return ChildrenOfThisProcess().empty(); }, 10000))
        << "the caller's reaper still works";
}

} // namespace
