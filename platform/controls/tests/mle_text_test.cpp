// The edit control's text model: edits through the calls its messages map onto, undo, the line
// index and cursor motion, and a randomised comparison against a plain string; the widths it sums
// and the rows of wrapped lines kept across edits.
#include "mle_rows.h"
#include "mle_text.h"
#include "mle_text_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pm::controls {
namespace {

// Drives MleText through its public calls and checks the stored text, the selection, the reported
// change, the line index, cursor motion and word runs. The rows of kEdits run through one
// parameterised test, each on a fresh MleText; separate tests cover limits, exports, lines, motion
// and words. The last test applies the same random edits to MleText and to Naive, a std::string
// model, and compares lengths, selections and line lookups after each step and the whole text at
// intervals. A new editing rule therefore has to go into both the table and Naive.
std::string All(const MleText& t) { return t.Text(0, t.Length()); }

// One row of the table: act runs on an empty MleText, and the other fields are the state expected
// once it returns.
struct EditCase {
    const char* name;
    std::function<std::size_t(MleText&)> act; // sets up, then returns the last call's count
    std::size_t result;
    std::string text;
    // Anchor and cursor are separate because a delete may leave a selection behind. In
    // DeleteAroundTheCursorPutsItAtTheStart the selection 2 to 5 loses the characters 1 to 3: the
    // anchor lay inside and goes to 1, the cursor moves from 5 to 2.
    std::size_t anchor;
    std::size_t cursor;
};

class Edits : public testing::TestWithParam<EditCase> {};

TEST_P(Edits, LeaveTextCursorAndCount) {
    const EditCase& c = GetParam();
    MleText t;
    EXPECT_EQ(c.act(t), c.result);
    EXPECT_EQ(All(t), c.text);
    // Text() clamps its range to the text, so a Length() that is too large would still give the
    // right string above; the size is compared on its own.
    EXPECT_EQ(t.Length(), c.text.size());
    EXPECT_EQ(t.Anchor(), c.anchor);
    EXPECT_EQ(t.Cursor(), c.cursor);
}

// Gives what came in, not what went out: ReplacesABackwardSelection removes five characters,
// inserts three and expects 3. The default origin is the program, which a read-only text still
// accepts.
std::size_t Ins(MleText& t, const char* s, Origin o = Origin::program) { return t.Insert(s, o).inserted; }
std::size_t Del(MleText& t, std::size_t start, std::size_t n, Origin o = Origin::program) {
    return t.Delete(start, n, o).removed;
}

// A limit applies to the text as it would be after the edit: with a limit of 5, replacing two
// characters of "abcde" by "xy" gives 3 + 2 = 5 and passes, while "xyz" gives 6 and is refused
// whole, selection included. An undo is itself an undo step, so a second one redoes the edit.
const EditCase kEdits[] = {
    {"InsertIntoEmpty", [](MleText& t) { return Ins(t, "abc"); }, 3, "abc", 3, 3},
    {"InsertAtMovedCursor", [](MleText& t) { Ins(t, "hello world"); t.SetCursor(5); return Ins(t, ","); },
     1, "hello, world", 6, 6},
    {"OneCharacterAtATimeFollowsTheCursor",
     [](MleText& t) { Ins(t, "ad"); t.SetCursor(1); Ins(t, "b"); return Ins(t, "c"); }, 1, "abcd", 3, 3},
    {"CrBreaksLines", [](MleText& t) { return Ins(t, "one\rtwo\rthree"); }, 13, "one\rtwo\rthree", 13, 13},
    {"CrLfBecomesCr", [](MleText& t) { return Ins(t, "a\r\nb\r\n"); }, 4, "a\rb\r", 4, 4},
    {"LoneLfBecomesCr", [](MleText& t) { return Ins(t, "\na\nb"); }, 4, "\ra\rb", 4, 4},
    {"LfInALaterInsertionIsALineOfItsOwn", [](MleText& t) { Ins(t, "a\r"); return Ins(t, "\n"); }, 1,
     "a\r\r", 3, 3},
    {"EmptyTextInsertsNothing", [](MleText& t) { Ins(t, "abc"); t.SetCursor(1); return Ins(t, ""); }, 0,
     "abc", 1, 1},
    {"NullTextInsertsNothing", [](MleText& t) { Ins(t, "abc"); return Ins(t, nullptr); }, 0, "abc", 3, 3},
    {"EmptyTextKeepsTheSelection", [](MleText& t) { Ins(t, "abc"); t.SetSelection(0, 2); return Ins(t, ""); },
     0, "abc", 0, 2},
    {"ReplacesTheSelection",
     [](MleText& t) { Ins(t, "hello world"); t.SetSelection(6, 11); return Ins(t, "there"); }, 5,
     "hello there", 11, 11},
    {"ReplacesABackwardSelection",
     [](MleText& t) { Ins(t, "hello world"); t.SetSelection(5, 0); return Ins(t, "bye"); }, 3, "bye world", 3,
     3},
    {"DeleteOfMoreThanTheTextHolds", [](MleText& t) { Ins(t, "abc"); return Del(t, 1, 65536); }, 2, "a", 1, 1},
    {"ClearOfAShortText", [](MleText& t) { Ins(t, "abc\rdef"); return Del(t, 0, 65536); }, 7, "", 0, 0},
    {"DeleteAtTheEnd", [](MleText& t) { Ins(t, "abc"); return Del(t, 3, 1); }, 0, "abc", 3, 3},
    {"DeleteBehindTheEnd", [](MleText& t) { Ins(t, "abc"); return Del(t, 10, 1); }, 0, "abc", 3, 3},
    {"DeleteOfNoCharacters", [](MleText& t) { Ins(t, "abc"); return Del(t, 1, 0); }, 0, "abc", 3, 3},
    {"DeleteBeforeTheCursorMovesIt", [](MleText& t) { Ins(t, "abcdef"); return Del(t, 1, 2); }, 2, "adef", 4, 4},
    {"DeleteAroundTheCursorPutsItAtTheStart",
     [](MleText& t) { Ins(t, "abcdef"); t.SetSelection(2, 5); return Del(t, 1, 3); }, 3, "aef", 1, 2},
    {"InsertUpToTheLimit", [](MleText& t) { t.SetTextLimit(5); return Ins(t, "abcde"); }, 5, "abcde", 5, 5},
    {"InsertAtTheLimitChangesNothing",
     [](MleText& t) { t.SetTextLimit(5); Ins(t, "abcde"); t.SetCursor(2); return Ins(t, "f"); }, 0, "abcde", 2,
     2},
    {"InsertOverTheLimitInsertsNoPart", [](MleText& t) { t.SetTextLimit(5); Ins(t, "abc"); return Ins(t, "def"); },
     0, "abc", 3, 3},
    {"ReplacementWithinTheLimit",
     [](MleText& t) { t.SetTextLimit(5); Ins(t, "abcde"); t.SetSelection(0, 2); return Ins(t, "xy"); }, 2,
     "xycde", 2, 2},
    {"ReplacementOverTheLimitKeepsTheSelection",
     [](MleText& t) { t.SetTextLimit(5); Ins(t, "abcde"); t.SetSelection(0, 2); return Ins(t, "xyz"); }, 0,
     "abcde", 0, 2},
    {"LimitCountsStoredCharacters", [](MleText& t) { t.SetTextLimit(3); return Ins(t, "a\r\nb"); }, 3, "a\rb", 3,
     3},
    {"ReadOnlyRefusesTyping",
     [](MleText& t) { Ins(t, "ab"); t.SetReadOnly(true); return Ins(t, "c", Origin::user); }, 0, "ab", 2, 2},
    {"ReadOnlyTakesAProgramsInsertion",
     [](MleText& t) { t.SetReadOnly(true); return Ins(t, "abc", Origin::program); }, 3, "abc", 3, 3},
    {"ReadOnlyRefusesAUsersDelete",
     [](MleText& t) { Ins(t, "abc"); t.SetReadOnly(true); return Del(t, 0, 1, Origin::user); }, 0, "abc", 3, 3},
    {"ReadOnlyTakesAProgramsDelete",
     [](MleText& t) { Ins(t, "abc"); t.SetReadOnly(true); return Del(t, 0, 1, Origin::program); }, 1, "bc", 2,
     2},
    {"UndoOfAnInsertion", [](MleText& t) { Ins(t, "abc"); return t.Undo().removed; }, 3, "", 0, 0},
    {"UndoOfTypingTakesItAll",
     [](MleText& t) { Ins(t, "x"); t.SetCursor(0); Ins(t, "a"); Ins(t, "b"); Ins(t, "c"); return t.Undo().removed; },
     3, "x", 0, 0},
    {"MovingTheCursorEndsAnUndoStep",
     [](MleText& t) { Ins(t, "ab"); t.SetCursor(1); Ins(t, "x"); return t.Undo().removed; }, 1, "ab", 1, 1},
    {"UndoOfADelete", [](MleText& t) { Ins(t, "hello"); Del(t, 1, 3); return t.Undo().inserted; }, 3, "hello", 4,
     4},
    {"UndoOfAReplacement",
     [](MleText& t) { Ins(t, "hello world"); t.SetSelection(0, 5); Ins(t, "howdy"); return t.Undo().inserted; }, 5,
     "hello world", 5, 5},
    {"UndoOfReplacementAndTypingAfterIt",
     [](MleText& t) { Ins(t, "hello"); t.SetSelection(0, 5); Ins(t, "h"); Ins(t, "i"); return t.Undo().inserted; },
     5, "hello", 5, 5},
    {"UndoTwiceRedoes", [](MleText& t) { Ins(t, "ab"); Del(t, 0, 1); t.Undo(); return t.Undo().removed; }, 1, "b",
     0, 0},
    {"UndoWithNothingToUndo", [](MleText& t) { return t.Undo().removed + t.Undo().inserted; }, 0, "", 0, 0},
    {"UndoOverTheLimitChangesNothing",
     [](MleText& t) { Ins(t, "abcdef"); Del(t, 0, 6); t.SetTextLimit(3); return t.Undo().inserted; }, 0, "", 0, 0},
    {"ReadOnlyRefusesAUsersUndo",
     [](MleText& t) { Ins(t, "abc"); t.SetReadOnly(true); return t.Undo(Origin::user).removed; }, 0, "abc", 3, 3},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MleText, Edits, testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(MleTextChange, ReportsWhatMovedAndHowManyLineEnds) {
    MleText t;
    t.Insert("one\rtwo\rthree");
    // Offsets 2 to 8 hold "e\rtwo\rt": seven characters with two line ends. The replacement brings
    // three, so the three lines become 3 - 2 + 3 = 4.
    t.SetSelection(2, 9);
    const TextChange c = t.Insert("X\rY\rZ\r");
    EXPECT_EQ(c.start, 2u);
    EXPECT_EQ(c.removed, 7u);
    EXPECT_EQ(c.inserted, 6u);
    EXPECT_EQ(c.breaks_removed, 2u);
    EXPECT_EQ(c.breaks_inserted, 3u);
    EXPECT_EQ(All(t), "onX\rY\rZ\rhree");
    EXPECT_EQ(t.LineCount(), 4u);
    EXPECT_TRUE(t.Insert("").Empty());
    EXPECT_TRUE(t.Delete(t.Length(), 5).Empty());
}

TEST(MleTextLimit, RefusesALimitBelowTheTextOrAboveTheMaximum) {
    MleText t;
    EXPECT_EQ(t.TextLimit(), DefaultTextLimit());
    t.Insert("abcdef");
    EXPECT_FALSE(t.SetTextLimit(5));
    EXPECT_FALSE(t.SetTextLimit(MleText::kMaxTextLimit + 1));
    EXPECT_EQ(t.TextLimit(), DefaultTextLimit());
    EXPECT_TRUE(t.SetTextLimit(6));
    EXPECT_EQ(t.Insert("g").inserted, 0u);
}

// The default limit is an eighth of the memory the program may use, never below the 16 MiB the
// control had before, never above the maximum.
TEST(MleTextLimit, FollowsTheMemoryBetweenItsBounds) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = kMiB << 10;
    const struct {
        std::uint64_t memory;
        std::size_t limit;
    } cases[] = {
        {0, 16 * kMiB},
        {64 * kMiB, 16 * kMiB},
        {128 * kMiB, 16 * kMiB},
        {512 * kMiB, 64 * kMiB},
        {8 * kGiB, kGiB},
        {16 * kGiB, kMaxTextLimit},
        {std::numeric_limits<std::uint64_t>::max(), kMaxTextLimit},
    };
    for (const auto& c : cases) EXPECT_EQ(TextLimitFor(c.memory), c.limit) << c.memory;
    // What a 50 MB log needs, on a machine of a few hundred MiB.
    EXPECT_GT(TextLimitFor(512 * kMiB), std::size_t{50000000});
}

// The memory of a lowered soft data limit is all the program may use.
TEST(MleTextLimit, UsableMemoryKeepsToTheSoftDataLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &saved), 0);
    const std::uint64_t before = UsableMemory();
    ASSERT_GT(before, 0u);
    // Above what the process maps already (a sanitizer's shadow counts), so that it still runs.
    std::uint64_t mapped_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmData:")) mapped_kib = std::stoull(line.substr(7));
    ASSERT_GT(mapped_kib, 0u);
    const std::uint64_t lowered = mapped_kib * 1024 + (std::uint64_t{256} << 20);
    if (saved.rlim_max != RLIM_INFINITY) {
        ASSERT_LE(lowered, saved.rlim_max);
    }
    rlimit limit = saved;
    limit.rlim_cur = lowered;
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &limit), 0);
    const std::uint64_t during = UsableMemory();
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &saved), 0);
    EXPECT_EQ(during, std::min(before, lowered));
}

// The control groups: the unified hierarchy's mount point in mountinfo, and the least memory.max
// from the process's group up to the hierarchy's root.
TEST(MleTextLimit, TheControlGroupsBoundTheMemory) {
    const std::string mountinfo =
        "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "46 36 0:42 / /sys/fs/cgroup/uni\\040fied rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(UnifiedCgroupMount(mountinfo), "/sys/fs/cgroup/uni fied");
    EXPECT_EQ(UnifiedCgroupMount("40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"), "");
    EXPECT_EQ(UnifiedCgroupMount("46 36 0:42 /user.slice /mnt/part rw - cgroup2 cgroup2 rw\n"), "")
        << "a mount of a group below the root names other paths";

    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) /
                                       ("cgroup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "user.slice" / "app.scope");
    const auto write = [&](const std::filesystem::path& at, const std::string& text) {
        std::ofstream(root / at / "memory.max") << text;
    };
    write("user.slice/app.scope", "max\n");
    write("user.slice", "1073741824\n");
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    const std::string self = "12:memory:/elsewhere\n0::/user.slice/app.scope\n";
    EXPECT_EQ(CgroupMemoryMax(self, root.string()), std::uint64_t{1} << 30) << "the parent's bound holds";
    write("user.slice/app.scope", "536870912\n");
    EXPECT_EQ(CgroupMemoryMax(self, root.string()), std::uint64_t{1} << 29) << "the group's own, lower";
    EXPECT_EQ(CgroupMemoryMax("0::/user.slice\n", root.string()), std::uint64_t{1} << 30);
    EXPECT_EQ(CgroupMemoryMax("0::/\n", root.string()), kNone) << "the root has no bound";
    EXPECT_EQ(CgroupMemoryMax("0::/gone.scope\n", root.string()), kNone) << "a group that is not there";
    EXPECT_EQ(CgroupMemoryMax("12:memory:/elsewhere\n", root.string()), kNone) << "no unified hierarchy";
    EXPECT_EQ(CgroupMemoryMax(self, ""), kNone) << "not mounted";
    std::filesystem::remove_all(root);
}

TEST(MleTextExport, LineEndsOnRequestAndRangesAcrossTheGap) {
    MleText t;
    t.Insert("ab\rcd\ref");
    t.SetCursor(4); // the gap now lies inside the text
    t.Insert("X");
    // A count that runs beyond the end is clamped: 100 is asked for and the nine stored characters
    // come back.
    EXPECT_EQ(t.Text(0, 100), "ab\rcXd\ref");
    // Line ends are stored as a single CR and converted only in the copy, so this result is two
    // characters longer than the text.
    EXPECT_EQ(t.Text(0, 100, LineEnds::crlf), "ab\r\ncXd\r\nef");
    EXPECT_EQ(t.Text(0, 100, LineEnds::lf), "ab\ncXd\nef");
    EXPECT_EQ(t.Text(3, 3), "cXd");
    EXPECT_EQ(t.Text(20, 3), "");
    // The range comes as two pieces because the gap may split it; only the pieces joined in this
    // order are the text. Here it covers offsets 1 to 7, on both sides of the inserted X.
    const auto [first, second] = t.Views(1, 7);
    EXPECT_EQ(std::string(first) + std::string(second), "b\rcXd\re");
    EXPECT_EQ(t.At(4), 'X');
    EXPECT_EQ(t.At(99), '\0');
}

TEST(MleTextLines, StartsEndsAndLineOfEveryOffset) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::size_t, std::size_t>> lines; // start, end
    };
    const Case cases[] = {
        {"", {{0, 0}}},
        {"abc", {{0, 3}}},
        {"\r", {{0, 0}, {1, 1}}},
        {"one\rtwo\r\rfour", {{0, 3}, {4, 7}, {8, 8}, {9, 13}}},
        {"a\r", {{0, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        // PrintToString shows CR as an escape, so a failure names its text legibly.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        MleText t;
        t.Insert(c.text);
        t.SetCursor(1); // lines must not depend on where the gap stands
        ASSERT_EQ(t.LineCount(), c.lines.size());
        for (std::size_t line = 0; line < c.lines.size(); ++line) {
            EXPECT_EQ(t.LineStart(line), c.lines[line].first);
            EXPECT_EQ(t.LineEnd(line), c.lines[line].second);
            // The end is included: the offset of a CR still belongs to the line that it closes.
            for (std::size_t o = c.lines[line].first; o <= c.lines[line].second; ++o) EXPECT_EQ(t.LineOf(o), line);
        }
        EXPECT_EQ(t.LineStart(c.lines.size() + 3), c.lines.back().first); // clamped to the last line
    }
}

TEST(MleTextMotion, KeepsTheGoalColumnAndStaysInTheText) {
    MleText t;
    t.Insert("abcdef\rab\rabcdefgh"); // lines start at 0, 7, 10
    struct Case {
        std::size_t from;
        std::ptrdiff_t delta;
        std::size_t goal;
        std::size_t to;
    };
    const Case cases[] = {
        {5, 1, 5, 9},     // down onto a shorter line: its end
        {5, 2, 5, 15},    // down two: the goal column again
        {15, -1, 5, 9},   // up onto the shorter line
        {2, -1, 2, 2},    // up from the first line: stays on it
        {2, 10, 2, 12},   // a page down beyond the last line: the last line
        {17, -10, 3, 3},  // a page up beyond the first
        {12, 0, 100, 18}, // a goal behind the line's end
        {2, std::numeric_limits<std::ptrdiff_t>::max(), 2, 12},
        {17, std::numeric_limits<std::ptrdiff_t>::min(), 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.MoveLines(c.from, c.delta, c.goal), c.to) << c.from << " by " << c.delta;
    EXPECT_EQ(t.ColumnOf(12), 2u);
    EXPECT_EQ(t.Home(8), 7u);
    EXPECT_EQ(t.End(8), 9u);
    EXPECT_EQ(t.Home(18), 10u);
    EXPECT_EQ(t.End(0), 6u);
    EXPECT_EQ(t.OffsetAt(1, 1), 8u);
}

TEST(MleTextWords, DoubleClickRuns) {
    MleText t;
    // The underscore and the byte 0xE9 must count as parts of a word: the last word of the first
    // line runs from 14 to 21.
    t.Insert("hello, world  foo_b\xe9r\r\rx");
    struct Case {
        std::size_t at, first, last;
    };
    // Runs are of one kind: letters, blanks or punctuation, so the comma at 5 and the blank at 6
    // are runs of their own. An offset beyond the text acts like its end, 24, and gives the word
    // before it.
    const Case cases[] = {
        {0, 0, 5},   {3, 0, 5},   {5, 5, 6},   {6, 6, 7},   {7, 7, 12},  {12, 12, 14},
        {14, 14, 21}, {21, 14, 21}, // at the line's end: the word before it
        {22, 22, 22},               // an empty line: nothing
        {23, 23, 24}, {24, 23, 24}, {99, 23, 24},
    };
    for (const Case& c : cases) EXPECT_EQ(t.WordAt(c.at), std::make_pair(c.first, c.last)) << "at " << c.at;
}

// A plain string with the same rules, to compare the gap buffer and its line index against.
struct Naive {
    std::string text;
    std::size_t anchor = 0, cursor = 0, limit = DefaultTextLimit();
    bool has_undo = false, open = false;
    std::string before_undo;

    std::size_t Lo() const { return std::min(anchor, cursor); }
    std::size_t Hi() const { return std::max(anchor, cursor); }
    // Looks back in the input, not in the output, so a CR that stems from an LF does not swallow
    // the next LF: "a\r\n\nb" becomes "a\r\rb".
    static std::string Stored(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\n') {
                out += s[i];
            } else if (i == 0 || s[i - 1] != '\r') {
                out += '\r';
            }
        }
        return out;
    }
    std::size_t Insert(const std::string& s) {
        const std::string stored = Stored(s);
        // The selection is subtracted before the new text is added. It lies within the text, so
        // the unsigned difference cannot wrap.
        if (stored.empty() || text.size() - (Hi() - Lo()) + stored.size() > limit) return 0;
        // The old text is saved only when a new step begins. Typing on at a bare cursor keeps the
        // earlier copy, so one undo takes back the whole run, including a replacement that began
        // it.
        if (!(open && anchor == cursor)) before_undo = text;
        has_undo = open = true;
        text.replace(Lo(), Hi() - Lo(), stored);
        // Lo() is evaluated before either end is assigned, so it still gives the start of the
        // replaced selection.
        anchor = cursor = Lo() + stored.size();
        return stored.size();
    }
    std::size_t Delete(std::size_t start, std::size_t count) {
        if (start >= text.size() || count == 0) return 0;
        // Clamping first keeps start + count within the text for the mapping below.
        count = std::min(count, text.size() - start);
        before_undo = text;
        has_undo = true;
        open = false;
        text.erase(start, count);
        // An end at or behind the removed range moves back by count, one inside it goes to start,
        // and one before it stays.
        for (std::size_t* p : {&anchor, &cursor})
            *p = *p >= start + count ? *p - count : std::min(*p, start);
        return count;
    }
    bool Undo() {
        // A step whose text would exceed the present limit is refused and kept, so it can still be
        // undone after the limit is raised.
        if (!has_undo || before_undo.size() > limit) return false;
        std::swap(text, before_undo);
        open = false;
        return true;
    }
    void Select(std::size_t a, std::size_t c) {
        a = std::min(a, text.size());
        c = std::min(c, text.size());
        // A call that leaves both ends where they are does not end a run of typing; any real move
        // does.
        if (a != anchor || c != cursor) open = false;
        anchor = a;
        cursor = c;
    }
    std::vector<std::size_t> LineStarts() const {
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') starts.push_back(i + 1);
        }
        return starts;
    }
};

TEST(MleTextDifferential, MatchesAPlainStringUnderRandomEdits) {
    std::mt19937 rng(20261220);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    // Bytes next to CR in value (0x0C, 0x0E, 0x8D, 0xFF) would fool an inexact eight-byte scan.
    const std::string alphabet = "ab \r\r\r\n.x\x0c\x0e\x8d\xff";
    MleText t;
    Naive n;
    for (int step = 0; step < 10000; ++step) {
        const std::size_t op = pick(99);
        if (op < 45) {
            // Mostly short texts as typing makes them; sometimes long ones that cross blocks and grow
            // the buffer.
            std::string s(pick(5) == 0 ? pick(3000) : pick(4), ' ');
            for (char& ch : s) ch = alphabet[pick(alphabet.size() - 1)];
            ASSERT_EQ(t.Insert(s.c_str()).inserted, n.Insert(s)) << "step " << step;
        } else if (op < 65) {
            const std::size_t start = pick(n.text.size() + 2);
            const std::size_t count = pick(9) == 0 ? pick(n.text.size() + 10) : pick(6);
            ASSERT_EQ(t.Delete(start, count).removed, n.Delete(start, count)) << "step " << step;
        } else if (op < 90) {
            const std::size_t a = pick(n.text.size() + 1);
            const std::size_t c = pick(3) == 0 ? pick(n.text.size() + 1) : a;
            t.SetSelection(a, c);
            n.Select(a, c);
        } else if (op < 97) {
            ASSERT_EQ(!t.Undo().Empty(), n.Undo()) << "step " << step;
            n.anchor = t.Anchor();
            n.cursor = t.Cursor();
        } else {
            const std::size_t limit = pick(1) ? DefaultTextLimit() : n.text.size() + pick(4000);
            ASSERT_TRUE(t.SetTextLimit(limit));
            n.limit = limit;
        }
        ASSERT_EQ(t.Length(), n.text.size()) << "step " << step;
        ASSERT_EQ(t.Anchor(), n.anchor) << "step " << step;
        ASSERT_EQ(t.Cursor(), n.cursor) << "step " << step;
        const std::vector<std::size_t> starts = n.LineStarts();
        ASSERT_EQ(t.LineCount(), starts.size()) << "step " << step;
        for (int probe = 0; probe < 4; ++probe) {
            const std::size_t o = pick(n.text.size());
            const auto line =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), o) - starts.begin()) - 1;
            ASSERT_EQ(t.LineOf(o), line) << "step " << step << " offset " << o;
            const std::size_t other = pick(starts.size() - 1);
            ASSERT_EQ(t.LineStart(other), starts[other]) << "step " << step << " line " << other;
        }
        if (step % 64 == 0) {
            ASSERT_EQ(All(t), n.text) << "step " << step;
            // The buffer shrinks behind deletions, so the text's own structures stay within three
            // bytes per character once it holds more than the smallest buffer.
            const std::size_t held = n.before_undo.size() + sizeof(MleText);
            if (n.text.size() > 4096) {
                ASSERT_LE(t.BytesAllocated(), 3 * n.text.size() + n.text.size() / 64 + held) << "step " << step;
            }
        }
    }
}

// Widths of every byte: CR 0, some bytes 0 (as the font's undrawn ones), the others 1 to 9.
std::array<std::uint16_t, 256> TestWidths() {
    std::array<std::uint16_t, 256> w{};
    for (int b = 0; b < 256; ++b) w[b] = static_cast<std::uint16_t>(b == '\r' || b % 17 == 3 ? 0 : 1 + b % 9);
    return w;
}

TEST(MleTextWidths, FollowEveryEditAndFindTheOffsetAtAWidth) {
    const auto widths = TestWidths();
    std::mt19937 rng(20261229);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    const std::string alphabet = "ab \t\r\r\x03\x14wxyz\x8d\xff";
    MleText t;
    t.Insert("set before the widths: summed when they come\r");
    t.SetWidths(widths);
    Naive n;
    n.Insert("set before the widths: summed when they come\r");
    for (int step = 0; step < 3000; ++step) {
        const std::size_t op = pick(9);
        TextChange c;
        const std::string before = n.text;
        if (op < 5) {
            std::string s(pick(6) == 0 ? pick(2000) : pick(4), ' ');
            for (char& ch : s) ch = alphabet[pick(alphabet.size() - 1)];
            c = t.Insert(s.c_str());
            n.Insert(s);
        } else if (op < 8) {
            const std::size_t from = pick(n.text.size() + 1);
            const std::size_t count = pick(6) == 0 ? pick(n.text.size()) : pick(5);
            c = t.Delete(from, count);
            n.Delete(from, count);
        } else {
            const std::size_t a = pick(n.text.size());
            t.SetSelection(a, pick(2) == 0 ? pick(n.text.size()) : a);
            n.Select(t.Anchor(), t.Cursor());
        }
        ASSERT_EQ(All(t), n.text) << "step " << step;
        std::int64_t removed = 0, inserted = 0;
        for (std::size_t i = 0; i < c.removed; ++i) removed += widths[static_cast<unsigned char>(before[c.start + i])];
        for (std::size_t i = 0; i < c.inserted; ++i) inserted += widths[static_cast<unsigned char>(n.text[c.start + i])];
        ASSERT_EQ(c.width_removed, removed) << "step " << step;
        ASSERT_EQ(c.width_inserted, inserted) << "step " << step;
        // Every prefix's width, and for widths around each the offset that passes them.
        std::vector<std::int64_t> prefix{0};
        for (char ch : n.text) prefix.push_back(prefix.back() + widths[static_cast<unsigned char>(ch)]);
        for (int probe = 0; probe < 6; ++probe) {
            const std::size_t o = pick(n.text.size() + 2);
            ASSERT_EQ(t.WidthBefore(o), prefix[std::min(o, n.text.size())]) << "step " << step << " offset " << o;
            const auto w = static_cast<std::int64_t>(pick(static_cast<std::size_t>(prefix.back()) + 2)) - 1;
            const std::size_t beyond = static_cast<std::size_t>(
                std::upper_bound(prefix.begin(), prefix.end(), w) - prefix.begin());
            ASSERT_EQ(t.OffsetBeyond(w), beyond) << "step " << step << " width " << w;
        }
    }
}

// The rows of a text of the given lines, found afresh.
std::vector<std::vector<std::size_t>> FreshRows(const MleText& t, std::int64_t width) {
    MleRows rows;
    rows.SetWidth(width);
    std::vector<std::vector<std::size_t>> all;
    for (std::size_t line = 0; line < t.LineCount(); ++line) {
        all.emplace_back();
        for (std::size_t r = 0; rows.Has(t, line, r); ++r) all.back().push_back(rows.Start(t, line, r));
    }
    return all;
}

TEST(MleRowsRule, BreakBehindTheLastBlankThatFitsOrInsideAWordTooLong) {
    std::array<std::uint16_t, 256> widths{};
    widths.fill(1);
    widths['\r'] = 0;
    widths['W'] = 12; // wider than a row
    const struct {
        const char* name;
        const char* text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"fits", "abc def", {0}},
        {"behind the last blank", "abc def ghi", {0, 8}},
        {"the blank that does not fit starts the next row", "abcdefghij klm", {0, 10}},
        {"a word longer than a row", "abcdefghijklmnopqrstuvwxy", {0, 10, 20}},
        {"a character wider than a row has it alone", "aWb", {0, 1, 2}},
        {"blanks in a row", "ab   cd   ef   gh", {0, 10}},
        {"an empty line", "", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MleText t;
        t.SetWidths(widths);
        t.Insert(c.text);
        EXPECT_EQ(FreshRows(t, 10), (std::vector<std::vector<std::size_t>>{c.starts}));
    }
}

// A wide character that fits neither row in front of it decides both their ends: a blank typed in
// front of it, at the start of its row, moves the break of the row two in front.
TEST(MleRowsKept, AnEditAtARowsStartMayMoveTheBreakTwoRowsInFront) {
    std::array<std::uint16_t, 256> widths{};
    widths.fill(1);
    widths['\r'] = 0;
    widths['W'] = 9;
    MleText t;
    t.SetWidths(widths);
    t.Insert("ab cdWefg");
    MleRows rows;
    rows.SetWidth(10);
    ASSERT_EQ(rows.Count(t, 0), 4u);
    EXPECT_EQ(rows.Start(t, 0, 2), 5u) << "W starts the third row";
    t.SetCursor(5);
    rows.Edited(t, t.Insert(" "));
    EXPECT_EQ(FreshRows(t, 10), (std::vector<std::vector<std::size_t>>{{0, 6, 8}}));
    std::vector<std::size_t> kept;
    for (std::size_t r = 0; rows.Has(t, 0, r); ++r) kept.push_back(rows.Start(t, 0, r));
    EXPECT_EQ(kept, (std::vector<std::size_t>{0, 6, 8}));
}

// Rows kept across edits are the rows found afresh: rows are asked for between the edits at random
// places and at the last line's end, so that each edit meets kept rows of every kind, and every row
// of every line is compared.
TEST(MleRowsKept, AreTheRowsFoundAfreshAfterEveryEdit) {
    const auto widths = TestWidths();
    std::mt19937 rng(2026122901);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    const std::string alphabet = "abcde    \txyz\x8d";
    MleText t;
    t.SetWidths(widths);
    MleRows rows;
    std::int64_t width = 40;
    rows.SetWidth(width);
    rows.SetCapacity(8); // about as many as the lines, so that some are forgotten and found again
    for (int step = 0; step < 1500; ++step) {
        // Long texts are cut back, so that every comparison costs about the same.
        const std::size_t op = t.Length() > 6000 ? 16 : pick(19);
        TextChange c;
        if (op < 10) {
            std::string s(pick(8) == 0 ? pick(1500) : pick(3), ' ');
            for (char& ch : s) ch = pick(300) == 0 ? '\r' : alphabet[pick(alphabet.size() - 1)];
            t.SetCursor(pick(t.Length()));
            c = t.Insert(s.c_str());
        } else if (op < 17) {
            c = t.Delete(pick(t.Length()), t.Length() > 6000 ? pick(3000) : pick(4) == 0 ? pick(400) : pick(3));
        } else if (op < 19) {
            c = t.Undo();
        } else {
            width = static_cast<std::int64_t>(20 + pick(40));
            rows.SetWidth(width);
        }
        rows.Edited(t, c);
        for (int probe = 0; probe < 3; ++probe) {
            const std::size_t o = pick(t.Length());
            rows.RowOf(t, t.LineOf(o), o);
        }
        rows.Count(t, t.LineCount() - 1);
        if (step % 3 != 0) continue; // the comparison fills every line's rows; edits meet partial ones meanwhile
        const auto fresh = FreshRows(t, width);
        for (std::size_t line = 0; line < t.LineCount(); ++line) {
            std::vector<std::size_t> kept;
            for (std::size_t r = 0; rows.Has(t, line, r); ++r) kept.push_back(rows.Start(t, line, r));
            ASSERT_EQ(kept, fresh[line]) << "step " << step << " line " << line;
            ASSERT_EQ(rows.Count(t, line), fresh[line].size());
            const std::size_t o = t.LineStart(line) + pick(t.LineEnd(line) - t.LineStart(line));
            const auto row = static_cast<std::size_t>(
                std::upper_bound(fresh[line].begin(), fresh[line].end(), o) - fresh[line].begin()) - 1;
            ASSERT_EQ(rows.RowOf(t, line, o), row) << "step " << step << " offset " << o;
        }
    }
}

} // namespace
} // namespace pm::controls
