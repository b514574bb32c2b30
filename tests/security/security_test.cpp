// What another user's processes can reach of ours: the desktop, the named objects and the folder
// that holds them, and the modules our programs load. The cases that need another user run as root
// and fork a child that becomes nobody; as another user they are skipped.
#include "desktop_fixture.h"

#include "codec.h"
#include "packet_socket.h"

#include <pm/kernel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pm::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534; // nobody, and its group nogroup

#define NEEDS_ROOT()                                                                                   \
    if (::geteuid() != 0)                                                                              \
    GTEST_SKIP() << "needs root to act as another user"

// Runs body in a child that is user and group kOther with no supplementary group, and returns what
// body returned: one line per attempt, so that a failure shows every step at once.
std::string AsOtherUser(const std::function<std::string()>& body)
{
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return "pipe2 failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        std::string text;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
            ::setresuid(kOther, kOther, kOther) != 0)
            text = "cannot become the other user";
        else
            text = body();
        (void)!::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

std::string Errno(const std::string& what, bool ok)
{
    return what + ": " + (ok ? "done" : std::strerror(errno)) + "\n";
}

bool Connects(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

struct Ran {
    int status; // exit status, -1 when it did not exit
    std::string err;
};

// Runs a program with extra environment variables, standard input from /dev/null, standard output
// and error into one memory file; killed when it runs past the patience.
Ran RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> env_strings(environment);
    for (char** e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    std::vector<char*> envp, args;
    for (auto& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy(argv);
    for (auto& a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int out = ::memfd_create("run-output", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ::close(out);
        return {-1, "cannot start " + argv[0]};
    }
    int status = 0;
    if (!Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::string text;
    char chunk[512];
    for (ssize_t n, at = 0; (n = ::pread(out, chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// What this process writes on standard error meanwhile.
class CapturedStderr {
public:
    CapturedStderr() : file_(::memfd_create("stderr", MFD_CLOEXEC)), saved_(::dup(2))
    {
        std::fflush(stderr);
        ::dup2(file_, 2);
    }
    ~CapturedStderr() { Text(); }
    std::string Text()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            char chunk[512];
            for (ssize_t n, at = 0; (n = ::pread(file_, chunk, sizeof chunk, at)) > 0; at += n)
                text_.append(chunk, static_cast<size_t>(n));
            ::close(file_);
        }
        return text_;
    }

private:
    int file_;
    int saved_;
    std::string text_;
};

// The desktop that serves a socket, found by its peer credentials, stopped; for desktops that a
// program started on its own.
void StopDesktopAt(const std::string& socket_path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return;
    ::kill(cred.pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return ::kill(cred.pid, 0) != 0; })) << "the started desktop did not end";
}

// ---- The desktop, the named objects and their folder ----

// Every object that the platform keeps for us is out of another user's reach: the folder, each
// file and the socket in it, whatever the creating process's umask, and even when the folder is
// opened to others for passage.
TEST(OtherUser, ReachesNothingInTheRuntimeDirectory)
{
    NEEDS_ROOT();
    ScopedRuntimeDir run;
    ::unsetenv("PM_DESKTOP");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    const mode_t umask_before = ::umask(0);
    // A program that finds no desktop starts one; velkrin adds its launch block and its hook
    // module's shared data. All of them run with the permissive umask.
    auto client = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_CLIENT});
    ASSERT_EQ(client->ReadLine(), "ready");
    client->WriteLine("window Mine 10 10 100 100 336699");
    ASSERT_EQ(ReadUntil(*client, "window").substr(0, 9), "window 0x");
    auto velkrin = std::make_unique<TestProcess>(std::vector<std::string>{PM_TEST_VELKRIN, "F5", "/bin/true"});
    ::umask(umask_before);
    EXPECT_EQ(RunProgram({PM_TEST_PMCTL, "wait", "Generic Hook", "--timeout", "30"}).status, 0);

    const std::string socket = run.path() + "/desktop";
    const std::string block = run.path() + "/shm.velkrin";
    for (const char* name : {"desktop", "desktop.lock", "desktop.start", "shm.velkrin", "mod.velkrinp.data"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(run.path() + "/" + name))) << name;
    for (const std::string& name : run.Entries()) {
        struct stat st {};
        ASSERT_EQ(::lstat((run.path() + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
        EXPECT_EQ(st.st_mode & 077, 0u) << name << " has mode " << std::oct << (st.st_mode & 07777);
    }

    const std::string denied = "Permission denied\n";
    // As the platform made it: the folder cannot be listed or passed, nothing in it can be named.
    EXPECT_EQ(AsOtherUser([&] {
                  return Errno("list", ::opendir(run.path().c_str()) != nullptr) +
                         Errno("connect", Connects(socket)) +
                         Errno("open block", ::open(block.c_str(), O_RDONLY) >= 0) +
                         Errno("create", ::open((run.path() + "/shm.mine").c_str(), O_RDWR | O_CREAT, 0600) >= 0);
              }),
              "list: " + denied + "connect: " + denied + "open block: " + denied + "create: " + denied);
    // Through the platform's own calls, naming our folder: refused before anything is touched.
    EXPECT_EQ(AsOtherUser([&] {
                  SEL other = 0;
                  return "get " + std::to_string(DosGetShrSeg(const_cast<PSZ>("\\SHAREMEM\\VELKRIN"), &other)) +
                         "\nalloc " +
                         std::to_string(DosAllocShrSeg(64, const_cast<PSZ>("\\SHAREMEM\\VELKRIN2"), &other)) + "\n";
              }),
              "get 5\nalloc 5\n");

    // With the folder opened for passage, each entry still refuses another user on its own.
    ASSERT_EQ(::chmod(run.path().c_str(), 0711), 0);
    const std::vector<std::string> entries = run.Entries();
    EXPECT_EQ(AsOtherUser([&] {
                  std::string text = Errno("list", ::opendir(run.path().c_str()) != nullptr) +
                                     Errno("connect", Connects(socket));
                  for (const std::string& name : entries) {
                      const std::string path = run.path() + "/" + name;
                      text += Errno("read " + name, ::open(path.c_str(), O_RDONLY | O_NOFOLLOW) >= 0);
                      text += Errno("write " + name, ::open(path.c_str(), O_WRONLY | O_NOFOLLOW) >= 0);
                  }
                  return text;
              }),
              [&] {
                  std::string text = "list: " + denied + "connect: " + denied;
                  for (const std::string& name : entries)
                      text += "read " + name + ": " + denied + "write " + name + ": " + denied;
                  return text;
              }());
    ASSERT_EQ(::chmod(run.path().c_str(), 0700), 0);

    velkrin->Kill(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(velkrin->Wait()));
    client.reset();
    StopDesktopAt(socket);
}

// A process of another user that pretends to be the desktop is refused by our programs: the
// desktop names the modules they load and gives them their input.
TEST(OtherUser, ADesktopOfAnotherUserIsRefused)
{
    NEEDS_ROOT();
    ScopedTempDir tmp;
    const std::string folder = tmp.path() + "/shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string socket = folder + "/desktop";
    int ready[2], stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t fake = ::fork();
    if (fake == 0) {
        // Listens, welcomes whoever comes as a desktop would, until told to stop.
        ::close(ready[0]);
        ::close(stop[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
            ::setresuid(kOther, kOther, kOther) != 0)
            ::_exit(1);
        UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
        ::umask(0);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener.get(), 8) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            pollfd p[2] = {{listener.get(), POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || p[1].revents)
                ::_exit(0);
            UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::vector<std::uint8_t> bytes;
            protocol::AppendFrame(bytes, protocol::Welcome{1, 640, 480});
            protocol::SendPacket(peer.get(), bytes);
        }
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's socket is not listening";
    ::close(ready[0]);

    const Ran pmctl = RunProgram({PM_TEST_PMCTL, "windows"}, {"PM_DESKTOP=" + socket});
    EXPECT_EQ(pmctl.status, 1);
    EXPECT_NE(pmctl.err.find("belongs to another user (uid 65534)"), std::string::npos) << pmctl.err;
    const Ran client = RunProgram({PM_TEST_CLIENT}, {"PM_DESKTOP=" + socket});
    EXPECT_EQ(client.status, 1);
    EXPECT_NE(client.err.find("belongs to another user (uid 65534)"), std::string::npos) << client.err;

    ::close(stop[1]);
    int status = 0;
    ::waitpid(fake, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    StopDesktopAt(socket); // in case a program started a desktop of ours there
}

// A runtime directory that is not privately ours, or a link in its place, is never used: pmdesk,
// a PM program, pmctl and velkrin each refuse it with the reason, and nothing appears in it.
TEST(RuntimeDirectory, NotPrivatelyOursIsRefusedByEveryProgram)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> spoil;
        const char* reason;
        bool needs_root;
    } cases[] = {
        {"open to all", [](const std::string& d) { ::chmod(d.c_str(), 0755); }, "is open to other users (mode 0755)",
         false},
        {"open to the group", [](const std::string& d) { ::chmod(d.c_str(), 0770); },
         "is open to other users (mode 0770)", false},
        {"passable by others", [](const std::string& d) { ::chmod(d.c_str(), 0701); },
         "is open to other users (mode 0701)", false},
        {"another user's", [](const std::string& d) { (void)!::chown(d.c_str(), kOther, kOther); },
         "belongs to another user", true},
        {"a symbolic link to a private folder",
         [](const std::string& d) {
             fs::rename(d, d + ".real");
             fs::create_directory_symlink(d + ".real", d);
         },
         "is a symbolic link", false},
    };
    ScopedTempDir tmp;
    ::unsetenv("PM_DESKTOP");
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    int n = 0;
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        const std::string dir = tmp.path() + "/run" + std::to_string(n++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        c.spoil(dir);
        const std::string env = "PM_RUNTIME_DIR=" + dir;
        struct Program {
            std::vector<std::string> argv;
            int status;
            const char* prefix;
        } programs[] = {
            {{PM_TEST_PMDESK, "--headless"}, 1, "pmdesk: the runtime directory "},
            {{PM_TEST_CLIENT}, 1, "pm: the runtime directory "},
            {{PM_TEST_PMCTL, "windows"}, 1, "pmctl: the runtime directory "},
            {{PM_TEST_VELKRIN, "F5", "/bin/true"}, 3, "pm: the runtime directory "},
        };
        for (const Program& p : programs) {
            const Ran ran = RunProgram(p.argv, {env});
            EXPECT_EQ(ran.status, p.status) << c.what << ": " << p.argv[0] << "\n" << ran.err;
            EXPECT_NE(ran.err.find(std::string(p.prefix) + dir + " " + c.reason), std::string::npos)
                << c.what << ": " << p.argv[0] << " said:\n" << ran.err;
        }
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(fs::canonical(dir, ec), ec)) << c.what << ": something was made in it";
        (void)!::chown(dir.c_str(), ::geteuid(), ::getegid());
    }
}

// ---- Modules ----

// A module is loaded only from where no other user could have put it: the file and every folder
// on its real path belong to us or root and nobody else may write them, a sticky folder excepted.
class ModuleFolders : public ::testing::Test {
protected:
    void SetUp() override { base_ = fs::canonical(tmp_.path()).string(); }
    void TearDown() override { ::unsetenv("PM_LIBPATH"); }

    // base/a/b/pmtlocal.so, a copy of the test module, with the modes of a plain private tree.
    std::string Tree(const std::string& name)
    {
        const std::string root = base_ + "/" + name;
        fs::create_directories(root + "/a/b");
        for (const std::string& d : {root, root + "/a", root + "/a/b"})
            ::chmod(d.c_str(), 0755);
        fs::copy_file(std::string(PM_TEST_MODULE_DIR) + "/pmtlocal.so", root + "/a/b/pmtlocal.so");
        ::chmod((root + "/a/b/pmtlocal.so").c_str(), 0755);
        return root;
    }

    // DosLoadModule's result for PMTLOCAL with that search path, and what it said.
    static std::pair<USHORT, std::string> Load(const std::string& libpath)
    {
        ::setenv("PM_LIBPATH", libpath.c_str(), 1);
        HMODULE hmod = 0;
        USHORT rc = 0;
        CapturedStderr err;
        rc = DosLoadModule(nullptr, 0, const_cast<PSZ>("PMTLOCAL"), &hmod);
        if (rc == NO_ERROR)
            DosFreeModule(hmod);
        return {rc, err.Text()};
    }

    ScopedTempDir tmp_;
    std::string base_;
};

TEST_F(ModuleFolders, OnlyWhereNoOtherUserCouldHavePutIt)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> make;
        const char* libpath; // below the tree's root
        USHORT rc;
        const char* reason; // what the refusal says, after the file's path; its subject below the root
        bool needs_root;
    } cases[] = {
        {"a private tree", [](const std::string&) {}, "/a/b", NO_ERROR, "", false},
        {"the file writable by all", [](const std::string& r) { ::chmod((r + "/a/b/pmtlocal.so").c_str(), 0757); },
         "/a/b", ERROR_ACCESS_DENIED, "/a/b/pmtlocal.so may be written by every user", false},
        {"the folder writable by all", [](const std::string& r) { ::chmod((r + "/a/b").c_str(), 0777); }, "/a/b",
         ERROR_ACCESS_DENIED, "/a/b may be written by every user", false},
        {"a folder above writable by all", [](const std::string& r) { ::chmod((r + "/a").c_str(), 0777); },
         "/a/b", ERROR_ACCESS_DENIED, "/a may be written by every user", false},
        {"a sticky folder writable by all", [](const std::string& r) { ::chmod((r + "/a/b").c_str(), 01777); },
         "/a/b", NO_ERROR, "", false},
        {"a link to a private folder",
         [](const std::string& r) { fs::create_directory_symlink(r + "/a/b", r + "/link"); }, "/link", NO_ERROR, "",
         false},
        {"the file another user's", [](const std::string& r) { (void)!::chown((r + "/a/b/pmtlocal.so").c_str(), kOther, 0); },
         "/a/b", ERROR_ACCESS_DENIED, "/a/b/pmtlocal.so belongs to another user (uid 65534)", true},
        {"the folder another user's", [](const std::string& r) { (void)!::chown((r + "/a/b").c_str(), kOther, 0); },
         "/a/b", ERROR_ACCESS_DENIED, "/a/b belongs to another user (uid 65534)", true},
        {"the file writable by a group of others",
         [](const std::string& r) {
             (void)!::chown((r + "/a/b/pmtlocal.so").c_str(), 0, kOther);
             ::chmod((r + "/a/b/pmtlocal.so").c_str(), 0775);
         },
         "/a/b", ERROR_ACCESS_DENIED, "/a/b/pmtlocal.so may be written by its group (gid 65534)", true},
        {"a link in the folder to another user's file",
         [](const std::string& r) {
             fs::rename(r + "/a/b/pmtlocal.so", r + "/a/theirs.so");
             (void)!::chown((r + "/a/theirs.so").c_str(), kOther, kOther);
             fs::create_symlink(r + "/a/theirs.so", r + "/a/b/pmtlocal.so");
         },
         "/a/b", ERROR_ACCESS_DENIED, "/a/theirs.so belongs to another user (uid 65534)", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        const std::string root = Tree("t" + std::to_string(n++));
        c.make(root);
        const auto [rc, said] = Load(root + c.libpath);
        EXPECT_EQ(rc, c.rc) << c.what << "\n" << said;
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(said, "") << c.what;
        } else {
            EXPECT_EQ(said, "pm: module PMTLOCAL is not loaded from " + root + c.libpath + "/pmtlocal.so: " + root +
                                c.reason + "\n")
                << c.what;
        }
    }
}

// A group-writable module is fine when the group is its owner's alone, as a user's private group
// on systems that give each user one.
TEST_F(ModuleFolders, GroupWritableByTheOwnersPrivateGroupIsLoaded)
{
    const group* own = ::getgrgid(::getegid());
    if (!own || (own->gr_mem && own->gr_mem[0]))
        GTEST_SKIP() << "this user's group has other members";
    const std::string root = Tree("private");
    ::chmod((root + "/a/b").c_str(), 0775);
    ::chmod((root + "/a/b/pmtlocal.so").c_str(), 0775);
    EXPECT_EQ(Load(root + "/a/b"), (std::pair<USHORT, std::string>{NO_ERROR, ""}));
}

// Another user writes a module of the name our program loads into a folder of its search path that
// everybody may write: it is refused, and the next folder is searched.
TEST_F(ModuleFolders, AModuleAnotherUserWroteIsNeverLoaded)
{
    NEEDS_ROOT();
    const std::string open = base_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    const std::string planted = open + "/pmtlocal.so";
    // The other user's copy of a real module, from where it can read one.
    const std::string source = base_ + "/source.so";
    fs::copy_file(std::string(PM_TEST_MODULE_DIR) + "/pmtlocal.so", source);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(AsOtherUser([&] {
                  std::error_code ec;
                  fs::copy_file(source, planted, ec);
                  return ec.message();
              }),
              "Success");
    const std::string refusal =
        "pm: module PMTLOCAL is not loaded from " + planted + ": " + planted + " belongs to another user (uid 65534)\n";
    EXPECT_EQ(Load(open), (std::pair<USHORT, std::string>{ERROR_ACCESS_DENIED, refusal}));
    // Said once per process; the module of a later folder is taken.
    EXPECT_EQ(Load(open + ":" + PM_TEST_MODULE_DIR), (std::pair<USHORT, std::string>{NO_ERROR, ""}));
    const std::string ours = base_ + "/ours";
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    fs::copy_file(std::string(PM_TEST_MODULE_DIR) + "/pmtlocal.so", ours + "/pmtlocal.so");
    // Our own file in that folder is no better: anybody may replace it.
    ASSERT_EQ(::rename((ours + "/pmtlocal.so").c_str(), planted.c_str()), 0);
    EXPECT_EQ(Load(open).first, ERROR_ACCESS_DENIED);
}

// Neither the current directory nor a relative entry of the search path is looked in, whatever
// they hold; a relative entry is named as ignored, an empty one (left by joining lists) is not.
TEST_F(ModuleFolders, NeverTheCurrentDirectoryNorARelativeEntry)
{
    const std::string root = Tree("cwd");
    const fs::path cwd = fs::current_path();
    fs::current_path(root + "/a");
    const auto [rc, said] = Load("b:.:./b::");
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(said, "pm: the PM_LIBPATH entry \"b\" is not an absolute folder; it is ignored\n"
                    "pm: the PM_LIBPATH entry \".\" is not an absolute folder; it is ignored\n"
                    "pm: the PM_LIBPATH entry \"./b\" is not an absolute folder; it is ignored\n");
    fs::current_path(root + "/a/b");
    EXPECT_EQ(Load("").first, ERROR_FILE_NOT_FOUND);
    fs::current_path(cwd);
}

} // namespace
} // namespace pm::test
