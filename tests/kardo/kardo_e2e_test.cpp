// kardo end to end on a headless desktop: the program started in a folder with its data file,
// driven by pmctl as a person would drive it; a preloaded library records the calls that the
// screen does not show.
#include "connection_to_desktop.h"
#include "desktop_fixture.h"
#include "tab_fields.h"
#include "text_lines.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

using namespace std::string_literals;
using pm::test::Lines;

constexpr const char* kTitle = "kardo";
constexpr const char* kCaption = "Sample App";
constexpr const char* kQuestion = "Finished.  Load another file?";
constexpr const char* kNoFile = "Error: I was expecting KARDO to be in the current directory.";
constexpr const char* kEditId = "100";
constexpr const char* kReaderReady = "reader waits for requests";
// The data file opened once, without waiting, and the stream made on what was opened.
constexpr const char* kOpened = "open kardo nonblocking";
constexpr const char* kOpenFailed = "open kardo nonblocking failed";
constexpr const char* kStream = "fdopen rb";
constexpr int kLoadTimeoutS = 90; // the reader runs in the idle class, beside every other test
constexpr int kLongLoadTimeoutS = 1200; // a load of tens of megabytes, in a sanitizer's build too

// What the edit field shows of a file's bytes: every byte but LF, up to a byte 0 or up to the
// limit of its text.
std::string Shown(const std::string& bytes, std::size_t limit = std::string::npos)
{
    std::string shown;
    for (char c : bytes) {
        if (c == '\0' || shown.size() == limit)
            break;
        if (c != '\n')
            shown += c;
    }
    return shown;
}

// The reads of one load of these bytes: each byte up to the one the field refuses (a byte 0, or the
// first past the limit), else every byte and the read that finds the end.
long Reads(const std::string& bytes, std::size_t limit = std::string::npos)
{
    std::size_t shown = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            continue;
        if (bytes[i] == '\0' || shown == limit)
            return static_cast<long>(i + 1);
        ++shown;
    }
    return static_cast<long>(bytes.size() + 1);
}

std::string Closed(long reads) { return "fclose after " + std::to_string(reads) + " reads"; }

struct Box {
    std::string text;
    std::vector<std::string> buttons; // in the order of the tree
};

struct Geometry {
    int x = 0, y = 0, cx = 0, cy = 0;
};

class Kardo : public ::testing::Test {
protected:
    // On a headless desktop, or on a visible one on a display of its own.
    explicit Kardo(bool visible = false)
        : display_(visible ? std::make_unique<VirtualDisplay>() : nullptr),
          desktop_(std::vector<std::string>{visible ? "--window" : "--headless"})
    {
        ::setenv("PM_CALL_LOG", calls_.c_str(), 1);
    }

    void WriteData(const std::string& bytes)
    {
        std::ofstream(data_, std::ios::binary) << bytes;
    }

    // Starts the program and waits for its window and for its reader to have its queue, without
    // which Open reaches nobody. environment: further NAME=VALUE words for the program (the
    // preloaded library's settings); ready: the line of the call record to wait for.
    void Start(const std::string& arguments = {}, const std::string& environment = {},
               const std::string& ready = kReaderReady)
    {
        const std::string preload = "LD_PRELOAD=" PM_TEST_KARDO_CALLS " ASAN_OPTIONS=verify_asan_link_order=0 ";
        kardo_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "cd '" + folder_.path() + "' && exec env " + preload + environment + " " PM_TEST_KARDO " " + arguments});
        ASSERT_EQ(desktop_.Pmctl({"wait", kTitle, "--timeout", "10"}).status, 0);
        ASSERT_TRUE(Eventually([&] { return Recorded(ready); })) << ready;
    }
    // Starts the program with its reader held at its first call of function until OpenGate.
    void StartWithReaderHeldAt(const std::string& function)
    {
        Start({}, "PM_READER_GATE='" + gate_ + "' PM_READER_GATE_AT=" + function, "reader held at " + function);
    }
    void OpenGate() { std::ofstream{gate_}; }

    // Closes the frame as its system menu does; the program's exit status, or -1.
    int Close()
    {
        EXPECT_EQ(desktop_.Pmctl({"close", kTitle}).status, 0);
        const int status = kardo_->Wait(30000);
        EXPECT_EQ(desktop_.Pmctl({"wait", kTitle, "--gone", "--timeout", "10"}).status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Desktop::Output Menu(const std::string& item) { return desktop_.Pmctl({"menu", kTitle, "File", item}); }
    void Open() { ASSERT_EQ(Menu("Open...").status, 0); }
    void Clear() { ASSERT_EQ(Menu("Clear").status, 0); }

    // The bytes the edit field holds, as the file gave them.
    std::string Text() { return desktop_.Pmctl({"--raw", "text", kTitle, "--id", kEditId}).out; }

    // Polls read until it gives true, for at most the load timeout.
    static bool Eventually(const std::function<bool()>& read)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLoadTimeoutS);
        while (std::chrono::steady_clock::now() < deadline) {
            if (read())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The message box once it is up: its client's text and its buttons.
    Box AwaitBox(int timeout_s = kLoadTimeoutS)
    {
        Box box;
        EXPECT_EQ(desktop_.Pmctl({"wait", kCaption, "--timeout", std::to_string(timeout_s)}).status, 0);
        for (const std::string& line : Lines(desktop_.Pmctl({"tree", kCaption}).out)) {
            const auto f = Fields(line);
            if (f.size() < 11)
                continue;
            if (f[1] == "#msgbox")
                box.text = f[10];
            if (f[1] == "#3") // WC_BUTTON
                box.buttons.push_back(f[10]);
        }
        std::sort(box.buttons.begin(), box.buttons.end());
        return box;
    }

    void Answer(const std::string& button)
    {
        ASSERT_EQ(desktop_.Pmctl({"click", kCaption, "--text", button}).status, 0);
    }
    void AnswerLast(const std::string& button)
    {
        Answer(button);
        ASSERT_EQ(desktop_.Pmctl({"wait", kCaption, "--gone", "--timeout", "10"}).status, 0);
    }

    // The tree of the frame: each window's class and geometry by its id.
    std::map<std::string, std::pair<std::string, Geometry>> Tree()
    {
        std::map<std::string, std::pair<std::string, Geometry>> windows;
        for (const std::string& line : Lines(desktop_.Pmctl({"tree", kTitle}).out)) {
            auto f = Fields(line);
            if (f.size() < 8)
                continue;
            const std::size_t indent = f[0].find_first_not_of(' ');
            Geometry g{std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])};
            windows[f[2]] = {f[0].substr(indent) + " " + f[1], g};
        }
        return windows;
    }
    std::string ClientHandle()
    {
        const auto tree = Tree();
        const auto it = tree.find("32776"); // FID_CLIENT
        return it == tree.end() ? "" : it->second.first.substr(0, it->second.first.find(' '));
    }

    // The handle of the top-level window with this title, or empty.
    std::string Handle(const std::string& title)
    {
        for (const std::string& line : Lines(desktop_.Pmctl({"windows"}).out)) {
            const auto f = Fields(line);
            if (f.size() >= 10 && f[9] == title)
                return f[0];
        }
        return {};
    }

    // The call record, but for what it says of the reader's own progress.
    std::vector<std::string> Calls()
    {
        auto lines = RawCalls();
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("reader "); });
        return lines;
    }
    std::vector<std::string> RawCalls()
    {
        std::ifstream in(calls_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Recorded(const std::string& line)
    {
        const auto lines = RawCalls();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The program's descriptors that refer to the data file.
    int DataDescriptors()
    {
        int count = 0;
        std::error_code ec;
        const auto data = std::filesystem::canonical(data_, ec);
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(kardo_->pid()) + "/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd.path(), link_ec) == data)
                ++count;
        }
        return count;
    }

    std::unique_ptr<VirtualDisplay> display_;
    Desktop desktop_;
    ScopedTempDir folder_;
    ScopedTempDir logs_;
    std::string data_ = folder_.path() + "/kardo";
    std::string calls_ = logs_.path() + "/calls";
    std::string gate_ = logs_.path() + "/gate";
    std::unique_ptr<TestProcess> kardo_;
};

// The bytes of the file go in one by one as they stand, but for LF, up to a byte 0; the question
// comes after every load however it ended, with Open enabled again before it and the file closed.
TEST_F(Kardo, OpenLoadsTheFileByteByByteAndAsks)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"CR LF line ends", "first line\r\nsecond line\r\n"},
        {"LF line ends run together", "one\ntwo\nthree"},
        {"0x1A and 0xFF are data", "before\x1A" "after\xFF" "end"},
        {"a byte 0 ends the load", "kept\0dropped\r\nand more"s},
        {"an empty file", ""},
        {"LF bytes only", "\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(calls_);
        WriteData(c.bytes);
        Start("ignored arguments");
        Open();

        const Box box = AwaitBox();
        EXPECT_EQ(box.text, kQuestion);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"~No", "~Yes"}));
        EXPECT_EQ(Text(), Shown(c.bytes));
        EXPECT_EQ(DataDescriptors(), 0) << "the reader closes the stream before it asks";

        // The request, Open disabled, the stream read byte by byte and closed, Open enabled again,
        // then the question owned by the client.
        const std::vector<std::string> expected{
            kOpened, kStream,
            "WinPostQueueMsg 0x00001000",
            "WinSendMsg 0x00000192 0x00010002 0x40004000",
            Closed(Reads(c.bytes)),
            "WinSendMsg 0x00000192 0x00010002 0x00004000",
            "WinSendMsg 0x00001001 0x00000000 0x00000000",
            "WinMessageBox parent=0x00000001 owner=" + ClientHandle() + " id=0 style=0x00000014 caption=" +
                kCaption + " text=" + kQuestion,
        };
        EXPECT_EQ(Calls(), expected);

        AnswerLast("No");
        EXPECT_EQ(Text(), Shown(c.bytes));
        EXPECT_EQ(Close(), 0);
        EXPECT_EQ(Calls().back(), "WinPostQueueMsg 0x0000002a") << "WM_DESTROY tells the reader to end";
    }
}

// Yes opens the same file again and loads it behind the first copy; No ends the round. Closing the
// window while the question is up ends the program.
TEST_F(Kardo, YesLoadsAgainNoStopsAndCloseEndsEvenDuringTheQuestion)
{
    const std::string bytes = "abc\r\ndef\r\n";
    WriteData(bytes);
    Start();
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    Answer("Yes");
    ASSERT_TRUE(Eventually([&] { return Text() == Shown(bytes) + Shown(bytes); })) << Text();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    AnswerLast("No");
    EXPECT_EQ(Text(), Shown(bytes) + Shown(bytes));

    // Open is enabled after the question: a third load and its question, which the close ends.
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    EXPECT_EQ(Text(), Shown(bytes) + Shown(bytes) + Shown(bytes));
    EXPECT_EQ(Close(), 0);

    int questions = 0, answers_yes = 0;
    for (const std::string& call : Calls()) {
        questions += call.starts_with("WinMessageBox");
        answers_yes += call == "answer 6";
    }
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(answers_yes, 1);
}

// Without the file: the error box, owned by the client, with OK and the exclamation icon; the
// reader gets nothing and Open stays enabled.
TEST_F(Kardo, OpenWithoutTheFileShowsTheErrorBox)
{
    Start();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Open();
        const Box box = AwaitBox();
        EXPECT_EQ(box.text, kNoFile);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"~OK"}));
        AnswerLast("OK");
    }
    const std::string error = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                              " id=0 style=0x00000020 caption=" + kCaption + " text=" + kNoFile;
    const std::string failed = kOpenFailed;
    EXPECT_EQ(Calls(), (std::vector<std::string>{failed, error, "answer 1", failed, error, "answer 1"}));
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Close(), 0);
}

// A tool's menu choice on the frame while another program's window is active, and the box it
// brings: the frame keeps its focus window, so that what is typed afterwards reaches the edit
// field (before, the frame itself had the focus, and keys went nowhere until a click).
TEST_F(Kardo, AToolsMenuChoiceOnAnInactiveFrameKeepsTheEditFieldsFocus)
{
    Start();
    auto other = desktop_.StartClient();
    other->WriteLine("window Other 400 300 100 100 00ff00");
    ASSERT_FALSE(ReadUntil(*other, "window").empty());
    const struct {
        const char* item;
        bool box; // the item brings the error box
    } cases[] = {{"Clear", false}, {"Open...", true}};
    std::string typed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        other->WriteLine("focus Other");
        ASSERT_EQ(ReadUntil(*other, "focused"), "focused");
        ASSERT_TRUE(desktop_.BecomesActive("Other"));
        ASSERT_EQ(Menu(c.item).status, 0);
        if (c.box) {
            EXPECT_EQ(AwaitBox().text, kNoFile);
            AnswerLast("OK");
        }
        ASSERT_TRUE(desktop_.BecomesActive(kTitle));
        const std::string word = c.box ? "after" : "again";
        ASSERT_EQ(desktop_.Pmctl({"type", word}).status, 0);
        typed += word;
        EXPECT_TRUE(Eventually([&] { return Text() == typed; })) << Text();
    }
    EXPECT_EQ(Close(), 0);
}

// A data file that is not a regular file cannot be loaded: a folder (which opens and then fails its
// first read), a device, and a FIFO (whose opening would wait for a writer) each give the error box
// as a missing file does: opened without waiting, found to be no regular file and closed at once,
// with nothing posted and nothing asked.
TEST_F(Kardo, ADataFileThatIsNotARegularFileShowsTheErrorBox)
{
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return std::filesystem::create_directory(data_); }},
        {"a device that never ends", [&] { std::filesystem::create_symlink("/dev/zero", data_); return true; }},
        {"a FIFO", [&] { return ::mkfifo(data_.c_str(), 0600) == 0; }},
    };
    Start();
    const std::string error = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                              " id=0 style=0x00000020 caption=" + kCaption + " text=" + kNoFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(calls_);
        ASSERT_TRUE(c.make());
        Open();
        const Box box = AwaitBox();
        EXPECT_EQ(box.text, kNoFile);
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"~OK"}));
        AnswerLast("OK");
        EXPECT_EQ(Calls(), (std::vector<std::string>{kOpened, error, "answer 1"}));
        EXPECT_EQ(DataDescriptors(), 0);
        std::filesystem::remove(data_);
    }
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Close(), 0);
}

// A FIFO put in the data file's place as kardo opens it, after any check it could have made by the
// name: the opening does not wait for a writer, what was opened is found to be no regular file, and
// the window goes on answering with the error box.
TEST_F(Kardo, AFifoSwappedInAsTheFileIsOpenedCannotHoldTheWindow)
{
    WriteData("a regular file when Open is chosen");
    Start({}, "PM_DATA_SWAP=fifo");
    Open();
    const Box box = AwaitBox();
    EXPECT_EQ(box.text, kNoFile);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"~OK"}));
    AnswerLast("OK");
    struct stat st {};
    ASSERT_EQ(::lstat(data_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO took the file's place";
    const std::string error = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                              " id=0 style=0x00000020 caption=" + kCaption + " text=" + kNoFile;
    EXPECT_EQ(Calls(), (std::vector<std::string>{kOpened, error, "answer 1"}));
    EXPECT_EQ(DataDescriptors(), 0);
    EXPECT_EQ(Close(), 0);
}

// A file whose read fails is told apart from the end of a file: the load ends as at the end, Open is
// enabled again, and the client shows the error box instead of the question. The file here is the
// process's own memory, a regular file to every check, whose read at offset 0 fails (nothing is
// mapped there). Once the file reads again, a load ends with the question as before.
TEST_F(Kardo, AReadThatFailsEndsTheLoadWithTheErrorBoxNotTheQuestion)
{
    std::filesystem::create_symlink("/proc/self/mem", data_);
    Start();
    Open();
    const Box box = AwaitBox();
    EXPECT_EQ(box.text, kNoFile);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"~OK"}));
    AnswerLast("OK");
    const std::string error = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                              " id=0 style=0x00000020 caption=" + kCaption + " text=" + kNoFile;
    EXPECT_EQ(Calls(), (std::vector<std::string>{kOpened, kStream, "WinPostQueueMsg 0x00001000",
                                                 "WinSendMsg 0x00000192 0x00010002 0x40004000", Closed(1),
                                                 "WinSendMsg 0x00000192 0x00010002 0x00004000",
                                                 "WinSendMsg 0x00001001 0x00000001 0x00000000", error, "answer 1"}));
    EXPECT_EQ(Text(), "");

    std::filesystem::remove(data_);
    WriteData("readable\r\n");
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    AnswerLast("No");
    EXPECT_EQ(Text(), "readable\r");
    EXPECT_EQ(Close(), 0);
}

// While a message box is up its owner's frame is disabled: a choice from the frame's menu is
// refused as a click there is, with the reason, and nothing happens; after the answer it works.
// Another program cannot make kardo read through an address: a message whose parameter is one
// (the edit field's insert) does not cross processes, whether the sender's library posts it or the
// sender speaks the protocol itself; a message of the program's own range crosses as values.
TEST_F(Kardo, AMessageCarryingAnAddressFromAnotherProgramIsNotDelivered)
{
    WriteData("kept");
    Start();
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    AnswerLast("No");
    ASSERT_EQ(Text(), "kept");
    const std::string edit = Tree()[kEditId].first.substr(0, Tree()[kEditId].first.find(' '));
    ASSERT_FALSE(edit.empty());

    auto other = desktop_.StartClient();
    char insert[8];
    std::snprintf(insert, sizeof insert, "%x", MLM_INSERT);
    other->WriteLine("post - " + edit + " " + insert + " dead0000beef");
    EXPECT_EQ(ReadUntil(*other, "post"), "post refused");

    std::string error;
    pm::protocol::ConnectionToDesktop<pm::protocol::PeerKind::App> raw(desktop_.socket_path(), error);
    ASSERT_TRUE(raw.is_open()) << error;
    const auto to = static_cast<std::uint32_t>(std::stoul(edit, nullptr, 16));
    for (const USHORT msg : {USHORT{MLM_INSERT}, USHORT{WM_CREATE}, USHORT{WM_SETWINDOWPARAMS}, USHORT{MLM_EXPORT}})
        ASSERT_TRUE(raw.Send(pm::protocol::PostTo{to, msg, 0xdead0000beefull, 0xdead0000beefull}));

    // A key typed after the posts reaches kardo after them: it is alive, and its text unchanged.
    ASSERT_EQ(desktop_.Pmctl({"type", "--to", kTitle, "!"}).status, 0);
    ASSERT_TRUE(Eventually([&] { return Text().find('!') != std::string::npos; })) << Text();
    EXPECT_EQ(Text().size(), std::string("kept!").size()) << Text();
    EXPECT_EQ(Close(), 0);
}

TEST_F(Kardo, WhileAMessageBoxIsUpTheMenuRefusesEveryChoice)
{
    Start();
    Open();
    EXPECT_EQ(AwaitBox().text, kNoFile);
    for (const char* item : {"Open...", "Clear"}) {
        const auto refused = Menu(item);
        EXPECT_EQ(refused.status, 1) << item;
        EXPECT_NE(refused.err.find("window kardo is disabled"), std::string::npos) << item << ": " << refused.err;
    }
    AnswerLast("OK");
    const std::string error = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                              " id=0 style=0x00000020 caption=" + kCaption + " text=" + kNoFile;
    const std::string failed = kOpenFailed;
    EXPECT_EQ(Calls(), (std::vector<std::string>{failed, error, "answer 1"})) << "the refused choices did nothing";
    Open();
    EXPECT_EQ(AwaitBox().text, kNoFile) << "the menu takes choices again";
    AnswerLast("OK");
    EXPECT_EQ(Close(), 0);
}

// A file large enough that the load is seen running: Open refuses, typing goes in where the cursor
// stands, between the file's bytes, and closing the window ends the program in the middle.
TEST_F(Kardo, DuringALoadOpenIsDisabledTypingGoesAtTheCursorAndCloseEnds)
{
    std::string bytes;
    for (int line = 0; line < 100000; ++line)
        bytes += "line " + std::to_string(line) + "\r\n";
    WriteData(bytes);
    const std::string shown = Shown(bytes);
    Start();
    Open();
    ASSERT_TRUE(Eventually([&] { return !Text().empty(); }));

    // One character: the reader's bytes may come between typed ones, each key being a message of
    // its own.
    ASSERT_EQ(desktop_.Pmctl({"type", "Q"}).status, 0);
    std::string text;
    ASSERT_TRUE(Eventually([&] { return (text = Text()).find('Q') != std::string::npos; }));

    // After the typing: a refused choice leaves the menu to close on its own time, and keys typed
    // meanwhile would go to it.
    const auto refused = Menu("Open...");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("disabled"), std::string::npos) << refused.err;
    const auto at = text.find('Q');
    EXPECT_GT(at, 0u) << "typed behind what was loaded";
    EXPECT_TRUE(shown.starts_with(text.substr(0, at) + text.substr(at + 1)))
        << "the file's bytes in order, with the typed text between them";
    EXPECT_EQ(DataDescriptors(), 1) << "the reader holds the stream while it loads";

    EXPECT_EQ(Close(), 0);
}

// The desktop closes during a load, with typed text in the field, by SIGTERM or by the window
// manager's close of its window: kardo leaves its loop and ends as its own Close ends it, with 0,
// and the desktop ends after it.
class KardoAtTheDesktopsClose : public Kardo, public ::testing::WithParamInterface<bool> {
protected:
    KardoAtTheDesktopsClose() : Kardo(GetParam()) {}
};

TEST_P(KardoAtTheDesktopsClose, EndsItAsItsOwnCloseDoes)
{
    std::string bytes;
    for (int line = 0; line < 100000; ++line)
        bytes += "line " + std::to_string(line) + "\r\n";
    WriteData(bytes);
    Start();
    Open();
    ASSERT_TRUE(Eventually([&] { return !Text().empty(); }));
    ASSERT_EQ(desktop_.Pmctl({"type", "Q"}).status, 0);
    ASSERT_TRUE(Eventually([&] { return Text().find('Q') != std::string::npos; }));
    if (GetParam()) {
        const std::string id = DesktopWindow();
        ASSERT_FALSE(id.empty()) << "no desktop window on the display";
        ASSERT_EQ(RunProgram({PM_TEST_WM_CLOSE, id}).status, 0);
    } else {
        ASSERT_EQ(::kill(desktop_.pid(), SIGTERM), 0);
    }
    const int status = kardo_->Wait(kPatienceMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const int desktop_status = desktop_.WaitForEnd(kPatienceMs);
    EXPECT_TRUE(WIFEXITED(desktop_status) && WEXITSTATUS(desktop_status) == 0) << desktop_status;
}

INSTANTIATE_TEST_SUITE_P(Kardo, KardoAtTheDesktopsClose, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WindowClosed" : "Sigterm";
                         });

// Clear during a load removes what was loaded so far, and the load goes on.
TEST_F(Kardo, ClearDuringALoadRemovesWhatWasLoadedAndTheLoadGoesOn)
{
    std::string bytes;
    for (int line = 0; line < 100000; ++line)
        bytes += "line " + std::to_string(line) + "\r\n";
    WriteData(bytes);
    const std::string shown = Shown(bytes);
    Start();
    Open();
    ASSERT_TRUE(Eventually([&] { return Text().size() > 100; }));
    Clear();
    const std::string after_clear = Text();
    EXPECT_FALSE(after_clear.starts_with("line 0\r")) << "the start of the file is gone";
    EXPECT_NE(shown.find(after_clear), std::string::npos) << "what stays is a piece of the file";
    ASSERT_TRUE(Eventually([&] { return Text().size() > after_clear.size() + 100; })) << "the load goes on";
    EXPECT_EQ(Close(), 0);
}

// Clear deletes the first 65,536 characters, whatever the text's length.
TEST_F(Kardo, ClearDeletesTheFirst65536Characters)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 70000; ++i)
        bytes += std::to_string(i) + " ";
    bytes.resize(70000);
    WriteData(bytes);
    Start();
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    AnswerLast("No");
    ASSERT_EQ(Text(), bytes);

    Clear();
    EXPECT_EQ(Text(), bytes.substr(65536));
    Clear();
    EXPECT_EQ(Text(), "");
    Clear();
    EXPECT_EQ(Text(), "") << "Clear on an empty field changes nothing";
    EXPECT_EQ(Close(), 0);
}

// The edit field stands at (5, 5) with the client's width and height less 10, on every size.
TEST_F(Kardo, ResizingKeepsTheEditFieldFivePixelsInside)
{
    Start();
    const struct {
        int cx, cy;
    } sizes[] = {{400, 300}, {620, 460}, {250, 160}, {333, 222}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
        ASSERT_EQ(desktop_.Pmctl({"size", kTitle, std::to_string(size.cx), std::to_string(size.cy)}).status, 0);
        std::map<std::string, std::pair<std::string, Geometry>> tree;
        ASSERT_TRUE(Eventually([&] {
            tree = Tree();
            return tree.count("0") && tree["0"].second.cx == size.cx && tree["0"].second.cy == size.cy;
        }));
        const Geometry client = tree["32776"].second;
        const Geometry edit = tree[kEditId].second;
        EXPECT_NE(tree[kEditId].first.find("#10"), std::string::npos) << "the edit field is a WC_MLE";
        EXPECT_EQ(edit.x, 5);
        EXPECT_EQ(edit.y, 5);
        EXPECT_EQ(edit.cx, client.cx - 10);
        EXPECT_EQ(edit.cy, client.cy - 10);
    }
    EXPECT_EQ(Close(), 0);
}

// Two Opens before the reader takes the first: both requests wait in its queue and are served one
// after the other, each with its own disable, load, enable and question; the second waits behind
// the first's question.
TEST_F(Kardo, TwoOpensBeforeTheReaderTakesTheFirstMakeTwoLoadsEachWithItsQuestion)
{
    const std::string bytes = "abc\r\ndef\r\n";
    WriteData(bytes);
    StartWithReaderHeldAt("WinGetMsg");
    Open();
    Open();
    ASSERT_TRUE(Eventually([&] {
        const auto calls = Calls();
        return std::count(calls.begin(), calls.end(), "WinPostQueueMsg 0x00001000"s) == 2;
    })) << "both requests are posted while the reader has taken none";
    OpenGate();

    EXPECT_EQ(AwaitBox().text, kQuestion);
    const std::string first = Handle(kCaption);
    EXPECT_EQ(Text(), Shown(bytes)) << "the second load waits behind the first question";
    Answer("No");
    std::string second;
    ASSERT_TRUE(Eventually([&] { return !(second = Handle(kCaption)).empty() && second != first; }))
        << "a question of its own for the second load";
    EXPECT_EQ(AwaitBox().text, kQuestion);
    EXPECT_EQ(Text(), Shown(bytes) + Shown(bytes));
    AnswerLast("No");

    const std::string question = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                                 " id=0 style=0x00000014 caption=" + kCaption + " text=" + kQuestion;
    const std::vector<std::string> load{"WinSendMsg 0x00000192 0x00010002 0x40004000", Closed(Reads(bytes)),
                                        "WinSendMsg 0x00000192 0x00010002 0x00004000",
                                        "WinSendMsg 0x00001001 0x00000000 0x00000000", question, "answer 7"};
    std::vector<std::string> expected{kOpened, kStream, "WinPostQueueMsg 0x00001000", kOpened, kStream,
                                      "WinPostQueueMsg 0x00001000"};
    expected.insert(expected.end(), load.begin(), load.end());
    expected.insert(expected.end(), load.begin(), load.end());
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(DataDescriptors(), 0);
    EXPECT_EQ(Close(), 0);
}

// An insertion that the edit field refuses at its text limit ends the load at that byte: the rest
// of the file is not read, the stream is closed, Open is enabled and the question asked. A further
// Open then ends at its first byte.
TEST_F(Kardo, AnInsertionRefusedAtTheTextLimitEndsTheLoadThere)
{
    constexpr std::size_t kLimit = 1000;
    std::string bytes;
    for (int line = 0; bytes.size() < 3000; ++line)
        bytes += "line " + std::to_string(line) + "\r\n";
    WriteData(bytes);
    Start({}, "PM_MLE_TEXT_LIMIT=" + std::to_string(kLimit));
    const std::string question = "WinMessageBox parent=0x00000001 owner=" + ClientHandle() +
                                 " id=0 style=0x00000014 caption=" + kCaption + " text=" + kQuestion;
    const std::vector<std::string> first{kOpened, kStream,
                                         "WinPostQueueMsg 0x00001000",
                                         "WinSendMsg 0x00000192 0x00010002 0x40004000",
                                         Closed(Reads(bytes, kLimit)),
                                         "WinSendMsg 0x00000192 0x00010002 0x00004000",
                                         "WinSendMsg 0x00001001 0x00000000 0x00000000",
                                         question};
    ASSERT_LT(Reads(bytes, kLimit), static_cast<long>(bytes.size())) << "the file goes past the limit";

    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    EXPECT_EQ(Text(), Shown(bytes, kLimit));
    EXPECT_EQ(DataDescriptors(), 0);
    EXPECT_EQ(Calls(), first);
    AnswerLast("No");

    // The field is full: the first byte is refused.
    std::filesystem::remove(calls_);
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    EXPECT_EQ(Text(), Shown(bytes, kLimit));
    EXPECT_EQ(Calls(), (std::vector<std::string>{kOpened, kStream, "WinPostQueueMsg 0x00001000",
                                                 "WinSendMsg 0x00000192 0x00010002 0x40004000", Closed(1),
                                                 "WinSendMsg 0x00000192 0x00010002 0x00004000",
                                                 "WinSendMsg 0x00001001 0x00000000 0x00000000", question}));
    AnswerLast("No");
    EXPECT_EQ(Close(), 0);
}

// A Linux log of 50 MB, whose LF line ends the edit field never sees, is far more than the 16 MiB
// the field once held by default: it goes in whole, the question comes after it, and the field
// then takes typing at its end.
TEST_F(Kardo, AFiftyMegabyteLogLoadsWhole)
{
    constexpr std::size_t kBytes = 50000000;
    std::string log;
    log.reserve(kBytes + 100);
    for (long line = 0; log.size() < kBytes; ++line)
        log += "2027-01-04T11:23:38 host service[4711]: request " + std::to_string(line) + " served in 3 ms\n";
    log.resize(kBytes);
    const std::string shown = Shown(log);
    ASSERT_GT(shown.size(), std::size_t{16} << 20);
    WriteData(log);
    // What is asked here is the whole text, not the idle class: with every other process of the
    // machine before it, the reader would take minutes for the millions of round trips.
    Start({}, "PM_READER_NORMAL_CLASS=1");
    ASSERT_TRUE(Recorded("reader kept in the normal class"));
    Open();
    EXPECT_EQ(AwaitBox(kLongLoadTimeoutS).text, kQuestion);
    AnswerLast("No");
    const std::string text = Text();
    EXPECT_EQ(text.size(), shown.size());
    EXPECT_TRUE(text == shown) << "the log's characters in order";
    ASSERT_EQ(desktop_.Pmctl({"type", "Z"}).status, 0);
    EXPECT_TRUE(Eventually([&] { return Text() == shown + "Z"; })) << "typed at the end";
    EXPECT_EQ(Close(), 0);
}

// Open before the reader has its queue: the file is opened, nothing is posted or shown, and the
// stream is closed at once; once the queue exists, Open loads as usual, and only that once.
TEST_F(Kardo, OpenBeforeTheReaderHasItsQueueClosesTheStreamAndPostsNothing)
{
    const std::string bytes = "abc\r\ndef\r\n";
    WriteData(bytes);
    StartWithReaderHeldAt("WinCreateMsgQueue");
    Open();
    ASSERT_TRUE(Eventually([&] { return Calls().size() >= 2; }));
    EXPECT_EQ(Calls(), (std::vector<std::string>{kOpened, kStream, Closed(0)}));
    EXPECT_EQ(DataDescriptors(), 0) << "no stream is left open";
    EXPECT_EQ(Handle(kCaption), "") << "nothing is shown";

    OpenGate();
    ASSERT_TRUE(Eventually([&] { return Recorded(kReaderReady); })) << "the queue is there";
    Open();
    EXPECT_EQ(AwaitBox().text, kQuestion);
    EXPECT_EQ(Text(), Shown(bytes)) << "one load: the first Open reached nobody";
    AnswerLast("No");
    const auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "WinPostQueueMsg 0x00001000"s), 1);
    EXPECT_EQ(Close(), 0);
}

// The descriptors that a process holds open, and how many of them are memory files.
std::pair<int, int> Descriptors(pid_t pid)
{
    int all = 0, memory = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        ++all;
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec).string().rfind("/memfd:", 0) == 0)
            ++memory;
    }
    return {all, memory};
}

// The same once it holds still: a tool that has just ended may hold a descriptor of the desktop's
// until the desktop has heard it go.
std::pair<int, int> SettledDescriptors(pid_t pid)
{
    for (auto last = Descriptors(pid);;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = Descriptors(pid);
        if (now == last)
            return now;
        last = now;
    }
}

// Killed in the middle of a load, kardo leaves nothing behind: its windows leave the desktop, which
// lets go of their pixels, nothing of it stays in the runtime directory, and the desktop and
// another program go on.
TEST_F(Kardo, KilledDuringALoadLeavesNothingBehind)
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "line " + std::to_string(i) + " of a file long enough to be loading still\r\n";
    WriteData(bytes);
    auto survivor = desktop_.StartClient();
    survivor->WriteLine("window Survivor 400 20 100 100 00ff00");
    ASSERT_EQ(ReadUntil(*survivor, "window").substr(0, 9), "window 0x");
    ASSERT_TRUE(Eventually([&] { return desktop_.Pmctl({"windows"}).out.find("\tSurvivor\n") != std::string::npos; }));
    const auto before = SettledDescriptors(desktop_.pid());
    const auto entries = desktop_.RuntimeEntries();

    Start();
    Open();
    ASSERT_TRUE(Eventually([&] { return !Text().empty(); })) << "the load did not start";
    EXPECT_NE(Descriptors(desktop_.pid()), before) << "the desktop holds kardo's connection and pixels";
    kardo_->Kill(SIGKILL);
    kardo_->Wait();

    EXPECT_EQ(desktop_.Pmctl({"wait", kTitle, "--gone", "--timeout", "10"}).status, 0);
    EXPECT_TRUE(Eventually([&] { return Descriptors(desktop_.pid()) == before; }))
        << "the desktop holds " << Descriptors(desktop_.pid()).first << " descriptors, "
        << Descriptors(desktop_.pid()).second << " of them memory files; before kardo " << before.first << ", "
        << before.second;
    EXPECT_TRUE(Eventually([&] { return desktop_.RuntimeEntries() == entries; }));
    const std::string windows = desktop_.Pmctl({"windows"}).out;
    EXPECT_EQ(windows.find(kTitle), std::string::npos) << windows;
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "Survivor", "s"}).status, 0);
    EXPECT_EQ(ReadUntil(*survivor, "WM_CHAR").substr(0, 17), "WM_CHAR Survivor ");
}

// kardo on the visible desktop with a German keyboard: an address typed with AltGr's @ arrives
// whole in the edit field; AltGr's release does not take the next keys to the action bar.
class KardoOnADisplay : public Kardo {
protected:
    KardoOnADisplay() : Kardo(true) {}
};

TEST_F(KardoOnADisplay, AnAddressTypedWithAltGrOnAGermanKeyboardArrivesWhole)
{
    Start();
    // Set while the desktop runs: its connection keeps the server from going back to its first
    // layout, and the desktop follows the change.
    ASSERT_EQ(RunProgram({"/usr/bin/setxkbmap", "de"}).status, 0);
    ASSERT_FALSE(FocusedDesktopWindow().empty()) << "no desktop window on the display";
    Xdotool({"key", "--delay", "5", "n", "a", "m", "e", "ISO_Level3_Shift+q", "e", "x", "a", "m", "p", "l", "e",
             "period", "d", "e"});
    EXPECT_TRUE(Eventually([&] { return Text() == "name@example.de"; })) << Text();
    EXPECT_EQ(Close(), 0);
}

} // namespace
} // namespace pm::test
