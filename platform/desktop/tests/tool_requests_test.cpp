// What the desktop forwards for tools and sends back, without a socket or a process: what
// ToolRequests posts is recorded instead of sent.
#include "recording_outbox.h"
#include "tool_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pm::desktop {
namespace {

using namespace protocol;
using Forward = ToolRequests::Forward;

constexpr std::uint32_t Hwnd(std::uint32_t slot, std::uint32_t n) { return (slot << kSlotShift) | n; }
// Two programs, at slots 1 and 2, and two tools, at slots 5 and 6.
constexpr std::uint32_t kApp = 1, kOtherApp = 2, kTool = 5, kOtherTool = 6;
constexpr std::uint32_t kWindow = Hwnd(kApp, 1), kOtherWindow = Hwnd(kOtherApp, 1);

struct Recorder : RecordingOutbox {
    Recorder() : RecordingOutbox({kApp, kOtherApp}) {}
};

// The request each kind forwards, as the desktop's server makes it.
ToProgram Ask(Forward kind, std::uint32_t req, std::uint32_t hwnd)
{
    switch (kind) {
    case Forward::Tree:
        return DoQueryTree{req, hwnd, 0};
    case Forward::Text:
        return DoQueryText{req, hwnd, 0, 0};
    case Forward::SetPos:
        return DoSetPos{req, hwnd, 0, 1, 2, 3, 4};
    case Forward::Menu:
        return DoChooseMenu{req, hwnd, {}};
    }
    return {};
}

std::uint16_t TypeOf(const ToProgram& m)
{
    return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kType; }, m);
}

std::uint32_t ReqOf(const ToProgram& m)
{
    return std::visit(
        [](const auto& v) -> std::uint32_t {
            if constexpr (requires { v.req; })
                return v.req;
            else
                return 0;
        },
        m);
}

std::uint8_t StatusOf(const ToProgram& m)
{
    return std::visit(
        [](const auto& v) -> std::uint8_t {
            if constexpr (requires { v.status; })
                return v.status;
            else
                return 0xFF;
        },
        m);
}

struct Requests : ::testing::Test {
    Recorder out;
    ToolRequests tools{out};

    // The tool asks; returns the desktop's number that the program was asked under (0: not forwarded).
    std::uint32_t AskFor(std::uint32_t tool, std::uint32_t tool_req, Forward kind, std::uint32_t hwnd = kWindow)
    {
        std::uint32_t made = 0;
        tools.Ask(tool, hwnd, tool_req, kind, [&](std::uint32_t req) {
            made = req;
            return Ask(kind, req, hwnd);
        });
        return made;
    }

    // The one message posted since the last look, to slot.
    ToProgram Posted(std::uint32_t slot)
    {
        auto posted = out.Take();
        EXPECT_EQ(posted.size(), 1u);
        if (posted.size() != 1)
            return {};
        EXPECT_EQ(posted[0].first, slot);
        return std::move(posted[0].second);
    }
};

// Each kind of request reaches the window's program under the desktop's number, and its answer
// reaches the tool under the tool's number, whole.
TEST_F(Requests, ForwardAndAnswerUnderEachSidesNumber)
{
    TreeNode node{};
    node.hwnd = kWindow;
    node.text = "Alpha";
    const struct {
        Forward kind;
        std::uint16_t asked;
        ToProgram answer; // req is set to the desktop's number below
    } cases[] = {
        {Forward::Tree, DoQueryTree::kType, Tree{0, kOk, {node}}},
        {Forward::Text, DoQueryText::kType, Text{0, kOk, "the text"}},
        {Forward::SetPos, DoSetPos::kType, Done{0, kOk}},
        {Forward::Menu, DoChooseMenu::kType, Done{0, kNotFound}},
        {Forward::Tree, DoQueryTree::kType, Tree{0, kTooLarge, {}}},
    };
    std::set<std::uint32_t> numbers;
    for (const auto& c : cases) {
        const std::uint32_t tool_req = 40 + static_cast<std::uint32_t>(numbers.size());
        const std::uint32_t req = AskFor(kTool, tool_req, c.kind);
        ASSERT_NE(req, 0u);
        EXPECT_TRUE(numbers.insert(req).second) << "each forwarded request has a number of its own";
        const ToProgram asked = Posted(kApp);
        EXPECT_EQ(TypeOf(asked), c.asked);
        EXPECT_EQ(ReqOf(asked), req);

        ToProgram answer = c.answer;
        bool taken = std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, Tree> || std::is_same_v<M, Text> || std::is_same_v<M, Done>) {
                    m.req = req;
                    return tools.Answer(kApp, m);
                } else {
                    return false;
                }
            },
            answer);
        EXPECT_TRUE(taken);
        const ToProgram back = Posted(kTool);
        EXPECT_EQ(TypeOf(back), TypeOf(c.answer));
        EXPECT_EQ(ReqOf(back), tool_req);
        EXPECT_EQ(StatusOf(back), StatusOf(c.answer));
        if (auto* tree = std::get_if<Tree>(&back)) {
            const auto& sent = std::get<Tree>(c.answer).nodes;
            ASSERT_EQ(tree->nodes.size(), sent.size());
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(tree->nodes[i].hwnd, sent[i].hwnd);
                EXPECT_EQ(tree->nodes[i].text, sent[i].text);
            }
        }
        if (auto* text = std::get_if<Text>(&back)) {
            EXPECT_EQ(text->text, "the text");
        }
    }

    // Two tools that use the same number are told apart.
    const std::uint32_t first = AskFor(kTool, 7, Forward::Text);
    const std::uint32_t second = AskFor(kOtherTool, 7, Forward::Text);
    out.Take();
    Text to_second{second, kOk, "second"};
    ASSERT_TRUE(tools.Answer(kApp, to_second));
    auto back = Posted(kOtherTool);
    EXPECT_EQ(std::get<Text>(back).text, "second");
    EXPECT_EQ(std::get<Text>(back).req, 7u);
    Text to_first{first, kOk, "first"};
    ASSERT_TRUE(tools.Answer(kApp, to_first));
    back = Posted(kTool);
    EXPECT_EQ(std::get<Text>(back).text, "first");
}

// A window whose slot holds no program is not found at once, in the kind of answer the tool waits
// for; nothing is forwarded.
TEST_F(Requests, AWindowOfNoProgramIsNotFoundAtOnce)
{
    out.programs.erase(kOtherApp);
    for (Forward kind : {Forward::Tree, Forward::Text, Forward::SetPos, Forward::Menu}) {
        EXPECT_EQ(AskFor(kTool, 9, kind, kOtherWindow), 0u);
        const ToProgram back = Posted(kTool);
        EXPECT_EQ(TypeOf(back), TypeOf(kind == Forward::Tree   ? ToProgram{Tree{}}
                                       : kind == Forward::Text ? ToProgram{Text{}}
                                                               : ToProgram{Done{}}));
        EXPECT_EQ(ReqOf(back), 9u);
        EXPECT_EQ(StatusOf(back), kNotFound);
    }
}

// An answer that matches no request of its program breaks the protocol and goes nowhere; the
// request it did not match still waits for its true answer.
TEST_F(Requests, AnAnswerMustMatchItsRequest)
{
    const std::uint32_t tree = AskFor(kTool, 1, Forward::Tree);
    const std::uint32_t menu = AskFor(kTool, 2, Forward::Menu);
    const std::uint32_t text = AskFor(kTool, 3, Forward::Text, kOtherWindow);
    out.Take();
    const struct {
        const char* what;
        std::uint32_t from;
        ToProgram answer;
    } wrong[] = {
        {"number 0", kApp, Tree{0, kOk, {}}},
        {"a number never given", kApp, Tree{text + 1, kOk, {}}},
        {"another program's request", kOtherApp, Tree{tree, kOk, {}}},
        {"another program's request", kApp, Text{text, kOk, "x"}},
        {"a text for a tree", kApp, Text{tree, kOk, "x"}},
        {"done for a tree", kApp, Done{tree, kOk}},
        {"a tree for a menu choice", kApp, Tree{menu, kOk, {}}},
        {"a status beyond the known", kApp, Tree{tree, kTooLarge + 1, {}}},
        {"a status beyond the known", kApp, Done{menu, 0xFF}},
    };
    for (const auto& c : wrong) {
        ToProgram answer = c.answer;
        const bool taken = std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, Tree> || std::is_same_v<M, Text> || std::is_same_v<M, Done>)
                    return tools.Answer(c.from, m);
                else
                    return true;
            },
            answer);
        EXPECT_FALSE(taken) << c.what;
        EXPECT_TRUE(out.Take().empty()) << c.what;
    }
    Tree tree_answer{tree, kOk, {}};
    EXPECT_TRUE(tools.Answer(kApp, tree_answer));
    EXPECT_EQ(ReqOf(Posted(kTool)), 1u);
    Done menu_answer{menu, kRefused};
    EXPECT_TRUE(tools.Answer(kApp, menu_answer));
    EXPECT_EQ(StatusOf(Posted(kTool)), kRefused);
    Text text_answer{text, kOk, "y"};
    EXPECT_TRUE(tools.Answer(kOtherApp, text_answer));
    EXPECT_EQ(ReqOf(Posted(kTool)), 3u);

    // A second answer to a request already answered is late, not wrong: dropped without a word.
    Tree again{tree, kOk, {}};
    EXPECT_TRUE(tools.Answer(kApp, again));
    EXPECT_TRUE(out.Take().empty());
}

// A tool waits for at most kMaxPendingPerTool answers; past it a request is refused at once, in its
// kind of answer, and forwarded to nobody. Each answer, and each program that goes, frees a place;
// other tools count on their own.
TEST_F(Requests, AToolWaitsForABoundedNumberOfAnswers)
{
    std::vector<std::uint32_t> forwarded;
    for (std::uint32_t i = 0; i < kMaxPendingPerTool; ++i) {
        const std::uint32_t req = AskFor(kTool, 100 + i, i % 2 ? Forward::Text : Forward::Tree,
                                         i < kMaxPendingPerTool / 2 ? kWindow : kOtherWindow);
        ASSERT_NE(req, 0u) << i;
        forwarded.push_back(req);
    }
    EXPECT_EQ(out.Take().size(), kMaxPendingPerTool);

    for (Forward kind : {Forward::Tree, Forward::Text, Forward::SetPos, Forward::Menu}) {
        EXPECT_EQ(AskFor(kTool, 999, kind), 0u);
        const ToProgram back = Posted(kTool);
        EXPECT_EQ(ReqOf(back), 999u);
        EXPECT_EQ(StatusOf(back), kRefused);
    }
    EXPECT_NE(AskFor(kOtherTool, 1, Forward::Tree), 0u) << "another tool has places of its own";
    out.Take();

    Tree answer{forwarded[0], kOk, {}};
    ASSERT_TRUE(tools.Answer(kApp, answer));
    out.Take();
    EXPECT_NE(AskFor(kTool, 200, Forward::Tree), 0u) << "an answer frees a place";
    out.Take();
    EXPECT_EQ(AskFor(kTool, 201, Forward::Tree), 0u);
    out.Take();

    // The first program goes with half of the tool's requests: each is not found, and frees a place.
    out.programs.erase(kApp);
    tools.ForgetClient(kApp);
    std::size_t told_tool = 0, told_other = 0;
    for (const auto& [slot, m] : out.Take()) {
        EXPECT_EQ(StatusOf(m), kNotFound);
        ++(slot == kTool ? told_tool : told_other);
    }
    EXPECT_EQ(told_tool, kMaxPendingPerTool / 2);
    EXPECT_EQ(told_other, 1u);
    out.programs.insert(kApp);
    for (std::uint32_t i = 0; i < kMaxPendingPerTool / 2; ++i)
        EXPECT_NE(AskFor(kTool, 300 + i, Forward::Tree), 0u) << i;
    out.Take();
    EXPECT_EQ(AskFor(kTool, 400, Forward::Tree), 0u);
    EXPECT_EQ(StatusOf(Posted(kTool)), kRefused);
}

// What a tool makes a program hear counts against the tool: a program with no room left for it is
// not asked, and the tool is refused, without a place taken from its waiting answers.
TEST_F(Requests, AProgramWithoutRoomIsNotAskedAndTheToolIsRefused)
{
    out.full.insert(kApp);
    for (Forward kind : {Forward::Tree, Forward::Text, Forward::SetPos, Forward::Menu}) {
        AskFor(kTool, 7, kind);
        const ToProgram back = Posted(kTool);
        EXPECT_EQ(ReqOf(back), 7u);
        EXPECT_EQ(StatusOf(back), kRefused);
    }
    out.full.clear();
    for (std::uint32_t i = 0; i < kMaxPendingPerTool; ++i)
        ASSERT_NE(AskFor(kTool, 100 + i, Forward::Tree), 0u) << i;
    EXPECT_EQ(out.Take().size(), kMaxPendingPerTool);
}

// A program that goes answers each tool that waits for it: not found, under the tool's number and
// in the kind of answer it waits for. What it asked of other programs is untouched.
TEST_F(Requests, AProgramThatGoesAnswersEveryToolThatWaits)
{
    AskFor(kTool, 11, Forward::Tree);
    AskFor(kTool, 12, Forward::Menu);
    AskFor(kOtherTool, 13, Forward::Text);
    const std::uint32_t elsewhere = AskFor(kTool, 14, Forward::SetPos, kOtherWindow);
    out.Take();

    out.programs.erase(kApp);
    tools.ForgetClient(kApp);
    struct Told {
        std::uint32_t slot;
        std::uint16_t type;
        std::uint32_t req;
    };
    std::vector<Told> told;
    for (const auto& [slot, m] : out.Take()) {
        EXPECT_EQ(StatusOf(m), kNotFound);
        told.push_back({slot, TypeOf(m), ReqOf(m)});
    }
    std::sort(told.begin(), told.end(), [](const Told& a, const Told& b) { return a.req < b.req; });
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].slot, kTool);
    EXPECT_EQ(told[0].type, Tree::kType);
    EXPECT_EQ(told[0].req, 11u);
    EXPECT_EQ(told[1].slot, kTool);
    EXPECT_EQ(told[1].type, Done::kType);
    EXPECT_EQ(told[1].req, 12u);
    EXPECT_EQ(told[2].slot, kOtherTool);
    EXPECT_EQ(told[2].type, Text::kType);
    EXPECT_EQ(told[2].req, 13u);

    Done done{elsewhere, kOk};
    EXPECT_TRUE(tools.Answer(kOtherApp, done));
    const ToProgram back = Posted(kTool);
    EXPECT_EQ(ReqOf(back), 14u);
    EXPECT_EQ(StatusOf(back), kOk);
}

// A tool that goes is forgotten: the answers it waited for are late when they come (dropped, no
// fault of the program's), other tools still hear theirs, and a new tool at its slot starts with
// every place free.
TEST_F(Requests, AToolThatGoesIsForgotten)
{
    std::vector<std::uint32_t> asked;
    for (std::uint32_t i = 0; i < kMaxPendingPerTool; ++i)
        asked.push_back(AskFor(kTool, i, Forward::Tree));
    const std::uint32_t others = AskFor(kOtherTool, 5, Forward::Text);
    out.Take();

    tools.ForgetClient(kTool);
    EXPECT_TRUE(out.Take().empty()) << "nobody is told";
    Tree late{asked[0], kOk, {}};
    EXPECT_TRUE(tools.Answer(kApp, late));
    EXPECT_TRUE(out.Take().empty());
    Text text{others, kOk, "kept"};
    EXPECT_TRUE(tools.Answer(kApp, text));
    EXPECT_EQ(std::get<Text>(Posted(kOtherTool)).text, "kept");

    for (std::uint32_t i = 0; i < kMaxPendingPerTool; ++i)
        EXPECT_NE(AskFor(kTool, i, Forward::Tree), 0u) << i;
    // A program that goes after its tool left tells nobody.
    out.Take();
    out.programs.erase(kApp);
    tools.ForgetClient(kTool);
    tools.ForgetClient(kApp);
    EXPECT_TRUE(out.Take().empty());
}

} // namespace
} // namespace pm::desktop
