// A visible desktop's clipboard is the X session's, as X toolkits speak it: texts of any size up
// to the desktop's bound travel whole both ways, a hung owner delays only the paste that asked it
// and keeps its selection, an edit field's copy reaches X with LF line ends and as every text
// target, and its selection is the PRIMARY selection, which a middle click pastes.
#include "desktop_fixture.h"
#include "messages.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pm::test {
namespace {

// Lines of letters with LF ends, size bytes in all.
std::string Lines(std::size_t size)
{
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = i % 80 == 79 ? '\n' : static_cast<char>('a' + i % 26);
    return text;
}

std::string WithCrLf(const std::string& lf)
{
    std::string out;
    for (const char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A visible desktop on a private X server whose log the test reads: its standard error comes as
// the lines of log().
class SessionClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
        desktop_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c", std::string("exec ") + PM_TEST_PMDESK + " --window --size 640x480 2>&1"});
        ASSERT_TRUE(Eventually([&] { return Pmctl({"windows"}).status == 0; })) << "pmdesk did not start";
    }
    void TearDown() override
    {
        if (desktop_) {
            desktop_->Kill(SIGTERM);
            EXPECT_EQ(desktop_->Wait(kPatienceMs), 0);
        }
    }

    // Texts of tens of MiB take a loaded sanitized desktop more than pmctl's usual patience.
    ProgramOutput Pmctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{PM_TEST_PMCTL, "--answer-timeout", std::to_string(kPatienceMs / 1000)};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(std::move(argv));
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = files_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // xclip serving the file's bytes as the selection until another program takes it; it ends
    // with the test.
    std::unique_ptr<TestProcess> XCopy(const std::string& path, const std::string& selection = "clipboard")
    {
        auto xclip = std::make_unique<TestProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /usr/bin/xclip -i -selection " + selection + " -quiet " + path + " 2>/dev/null"});
        xclip->CloseInput();
        return xclip;
    }

    static std::string XPaste(const std::string& selection = "clipboard", const std::string& target = "UTF8_STRING")
    {
        return RunProgram({"/usr/bin/xclip", "-o", "-selection", selection, "-t", target}).out;
    }

    TestProcess& log() { return *desktop_; }

    VirtualDisplay display_;
    ScopedRuntimeDir runtime_;
    ScopedTempDir files_;
    std::unique_ptr<TestProcess> desktop_;
};

// In parts (INCR) each way: xclip sends 2,000,000 bytes in parts and still serves once the
// desktop has them, and the desktop sends as many to xclip.
TEST_F(SessionClipboard, TwoMillionBytesTravelWholeEachWay)
{
    const std::string text = Lines(2'000'000);
    auto xclip = XCopy(File("from-x", text));
    ASSERT_TRUE(Eventually([&] { return XPaste() == text; })) << "xclip never served";
    for (int paste = 0; paste < 2; ++paste) {
        SCOPED_TRACE(paste);
        const auto out = Pmctl({"--raw", "clipboard"});
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(out.out == WithCrLf(text)) << out.out.size() << " bytes came";
    }
    EXPECT_TRUE(XPaste() == text) << "xclip does not serve after the desktop's paste";

    const std::string platform = WithCrLf(Lines(2'000'000));
    ASSERT_EQ(Pmctl({"--raw", "clipboard", "--set-file", File("from-pm", platform)}).status, 0);
    for (const char* target : {"UTF8_STRING", "STRING"}) {
        SCOPED_TRACE(target);
        const std::string got = XPaste("clipboard", target);
        EXPECT_TRUE(got == Lines(2'000'000)) << got.size() << " bytes came";
    }
}

// The owner never answers, or stops once its transfer in parts has begun: the paste waits for it,
// alone, and gets nothing, having asked once; another tool is answered meanwhile; the owner keeps
// the selection. Then a paste from a working owner comes whole.
TEST_F(SessionClipboard, AnOwnerThatStopsAnsweringDelaysOnlyThePasteAndKeepsItsSelection)
{
    ASSERT_EQ(Pmctl({"clipboard", "--set", "the desktop's"}).status, 0);
    for (const std::vector<std::string>& owner_argv : {std::vector<std::string>{PM_TEST_SILENT_OWNER},
                                                      std::vector<std::string>{PM_TEST_SILENT_OWNER, "--incr"}}) {
        SCOPED_TRACE(owner_argv.back());
        TestProcess owner(owner_argv);
        ASSERT_EQ(owner.ReadLine(), "owner");
        const std::string paste_command = std::string(PM_TEST_PMCTL) + " --answer-timeout " +
                                          std::to_string(kPatienceMs / 1000) + " clipboard 2>&1; echo \"status $?\"";
        TestProcess paste({"/bin/sh", "-c", paste_command});
        ASSERT_EQ(owner.ReadLine(), "request") << "the paste did not reach the owner";
        // The desktop waits for the owner while it serves the rest.
        const auto windows = Pmctl({"windows"});
        EXPECT_EQ(windows.status, 0) << windows.err;
        EXPECT_EQ(paste.ReadLine(0), "") << "the paste was answered before the owner was given up on";

        EXPECT_EQ(paste.ReadLine(kPatienceMs),
                  "pmctl: the session's clipboard did not come: its owner did not answer in time");
        EXPECT_EQ(paste.ReadLine(), "status 1");
        EXPECT_NE(ReadUntil(log(), "pmdesk: the session's clipboard was not pasted: its owner did not give it within"),
                  "");
        owner.WriteLine("");
        EXPECT_EQ(owner.ReadLine(), "requests 1") << "one paste asks once";
        EXPECT_EQ(owner.ReadLine(), "holds yes") << "the desktop took the owner's selection";
        owner.CloseInput();
        EXPECT_EQ(owner.Wait(), 0);
    }
    const std::string text = Lines(500'000);
    auto xclip = XCopy(File("after", text));
    ASSERT_TRUE(Eventually([&] { return XPaste() == text; })) << "xclip never served";
    EXPECT_TRUE(Pmctl({"--raw", "clipboard"}).out == WithCrLf(text));
}

// A requestor that stops in the middle of the desktop's transfer in parts holds up nobody else:
// xclip gets the same text whole meanwhile.
TEST_F(SessionClipboard, ARequestorThatStallsInATransferDelaysNoOtherProgram)
{
    const std::string text = Lines(2'000'000);
    ASSERT_EQ(Pmctl({"--raw", "clipboard", "--set-file", File("from-pm", WithCrLf(text))}).status, 0);
    TestProcess stalled({PM_TEST_STALLED_REQUESTOR});
    EXPECT_EQ(stalled.ReadLine(), "part 262144");
    EXPECT_TRUE(XPaste() == text) << "not whole";
    stalled.CloseInput();
    EXPECT_EQ(stalled.Wait(), 0);
    EXPECT_TRUE(XPaste() == text) << "not whole once the stalled requestor went";
}

// A text from the session with a zero byte is pasted up to it, and the log says so; one past the
// desktop's bound is not pasted, pmctl and the log say why, and its owner keeps it.
TEST_F(SessionClipboard, TextsThatCannotComeWholeAreCutOrRefusedWithAReason)
{
    auto zero = XCopy(File("zero", std::string("before\0after", 12)));
    ASSERT_TRUE(Eventually([&] { return XPaste().size() == 12; })) << "xclip never served";
    EXPECT_EQ(Pmctl({"--raw", "clipboard"}).out, "before");
    EXPECT_NE(ReadUntil(log(), "pmdesk: the session's clipboard holds a zero byte after 6 bytes"), "");

    using protocol::kMaxClipboard;
    const std::size_t over = kMaxClipboard + 1;
    auto large = XCopy(File("over", std::string(over, 'x')));
    ASSERT_TRUE(Eventually([&] { return XPaste().size() == over; })) << "xclip never served";
    const auto out = Pmctl({"--raw", "clipboard"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "pmctl: the session's clipboard text is larger than the " + std::to_string(kMaxClipboard) +
                           " bytes that the clipboard holds\n");
    EXPECT_NE(ReadUntil(log(), "pmdesk: the session's clipboard was not pasted: it is larger than"), "");
    EXPECT_EQ(XPaste().size(), over) << "the owner lost its text";
}

// An edit field's copy of two lines reads back from X with one LF, as UTF-8 and as Latin-1; what
// is selected in it is X's PRIMARY selection; a middle click pastes PRIMARY where it is clicked.
TEST_F(SessionClipboard, AnEditFieldsCopyAndSelectionAreTheSessionsClipboardAndPrimary)
{
    TestProcess client({PM_TEST_MLE_CLIENT});
    ASSERT_EQ(client.ReadLine(), "ready");
    ASSERT_EQ(Pmctl({"type", "--to", "MleHost", "café"}).status, 0);
    ASSERT_EQ(Pmctl({"key", "--to", "MleHost", "Enter"}).status, 0);
    ASSERT_EQ(Pmctl({"type", "--to", "MleHost", "two"}).status, 0);
    ASSERT_EQ(Pmctl({"key", "--to", "MleHost", "ctrl+a", "ctrl+c"}).status, 0);
    EXPECT_TRUE(Eventually([&] { return XPaste() == "café\ntwo"; })) << XPaste();
    EXPECT_EQ(XPaste("clipboard", "STRING"), "caf\xE9\ntwo");
    EXPECT_EQ(XPaste("clipboard", "text/plain;charset=utf-8"), "café\ntwo");
    EXPECT_EQ(XPaste("clipboard", "TEXT"), "café\ntwo");
    EXPECT_TRUE(Eventually([&] { return XPaste("primary") == "café\ntwo"; })) << XPaste("primary");

    // Another program's primary selection, pasted by the middle button below the text's end.
    auto xclip = XCopy(File("primary", " and more"), "primary");
    ASSERT_TRUE(Eventually([&] { return XPaste("primary") == " and more"; }));
    const std::string window = FocusedDesktopWindow();
    ASSERT_FALSE(window.empty());
    Xdotool({"mousemove", "--window", window, "--sync", "290", "400"});
    Xdotool({"click", "2"});
    EXPECT_TRUE(Eventually([&] { return Pmctl({"--raw", "text", "MleHost", "--id", "100"}).out == "caf\x82\rtwo and more"; }))
        << ::testing::PrintToString(Pmctl({"--raw", "text", "MleHost", "--id", "100"}).out);
    client.CloseInput();
    EXPECT_EQ(client.Wait(), 0);
}

} // namespace
} // namespace pm::test
