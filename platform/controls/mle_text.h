// The multi-line edit control's text: the characters, the selection, the text limit, one level of
// undo and the mapping between offsets and lines. The window procedure maps its messages, keys and
// clicks onto these calls and paints from the line queries; this class knows nothing of windows.
//
// What the control stores: one byte per character, and CR (0x0D) as the only line end. An insertion
// turns each CR LF pair and each lone LF of its text into one CR, so a text typed, pasted or loaded
// with any of the three line ends breaks its lines the same way, and offsets count exactly the
// characters shown. A program that inserts CR and LF in separate calls gets two line ends. Export
// gives CR line ends, or CR LF or LF on request.
//
// Storage: a gap buffer (insertion at the cursor is amortised O(1); the gap follows the cursor) and a
// Fenwick tree of line-end counts per physical block of the buffer, updated only when a CR is written,
// removed or moved, so a one-character insertion that is not a CR touches no index at all. A line
// query costs a walk down the tree and a scan of one block.
//
// Widths: the owner may give every byte a fixed width (the control gives its glyph advances, CR 0);
// the same tree then keeps each block's sum of widths, so the width of any range, and the offset
// where a running width passes a value, cost what a line query costs, however long the line.
#pragma once

#include "mle_text_limit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pm::controls {

// Who asks for an edit: read-only refuses the user (typing, Backspace, cut, paste, undo by key) but
// not a program's messages, so that a read-only viewer can still be filled.
enum class Origin { program, user };

enum class LineEnds { cr, crlf, lf };

// What one edit changed, in offsets of the text before (start, removed) and after it (start,
// inserted); everything behind start + removed moved by inserted - removed. An edit that was refused
// or had nothing to do changes nothing and reports all zeros.
struct TextChange {
    std::size_t start = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
    std::size_t breaks_removed = 0; // line ends among the removed characters
    std::size_t breaks_inserted = 0;
    std::int64_t width_removed = 0; // the widths (SetWidths) of the removed characters
    std::int64_t width_inserted = 0;

    bool Empty() const { return removed == 0 && inserted == 0; }
};

class MleText {
public:
    // A new text's limit follows the memory the program may use (DefaultTextLimit); positions
    // travel in 32-bit signed message parameters, hence the maximum.
    static constexpr std::size_t kMaxTextLimit = controls::kMaxTextLimit;

    MleText();
    MleText(const MleText&) = delete;
    MleText& operator=(const MleText&) = delete;

    // Characters held.
    std::size_t Length() const { return capacity_ - (gap_end_ - gap_start_); }
    char At(std::size_t offset) const;
    // Up to count characters from start (clamped to the text), with the chosen line ends.
    std::string Text(std::size_t start, std::size_t count, LineEnds ends = LineEnds::cr) const;
    // The same characters as at most two views into the buffer, for painting without a copy; valid
    // until the next edit.
    std::pair<std::string_view, std::string_view> Views(std::size_t start, std::size_t count) const;

    // Inserts a zero-terminated text at the cursor, replacing the selection when there is one, and
    // puts the cursor behind it. Nothing at all changes when the text is null or empty, when the
    // result would exceed the text limit, or when a user edits a read-only text. When memory runs
    // out, std::bad_alloc leaves everything as it was; the control answers 0.
    TextChange Insert(const char* text, Origin origin = Origin::program);
    // Deletes up to count characters from start; start at or behind the end deletes nothing.
    TextChange Delete(std::size_t start, std::size_t count, Origin origin = Origin::program);
    // Reverts the last change; undoing again redoes it. Consecutive insertions at the cursor, with no
    // other edit and no change of selection between them, are one change.
    TextChange Undo(Origin origin = Origin::program);
    bool CanUndo() const { return undo_.valid; }
    void ResetUndo() { undo_ = UndoRecord{}; }

    // The selection runs between anchor and cursor, in either order; the cursor is where the caret
    // stands and where an insertion goes. Both are clamped to the text.
    std::size_t Anchor() const { return anchor_; }
    std::size_t Cursor() const { return cursor_; }
    std::size_t SelectionStart() const { return anchor_ < cursor_ ? anchor_ : cursor_; }
    std::size_t SelectionEnd() const { return anchor_ < cursor_ ? cursor_ : anchor_; }
    bool HasSelection() const { return anchor_ != cursor_; }
    void SetSelection(std::size_t anchor, std::size_t cursor);
    void SetCursor(std::size_t offset) { SetSelection(offset, offset); }

    std::size_t TextLimit() const { return limit_; }
    // False, and the limit unchanged, when the text already holds more or limit exceeds the maximum.
    bool SetTextLimit(std::size_t limit);
    bool ReadOnly() const { return read_only_; }
    void SetReadOnly(bool read_only) { read_only_ = read_only; }

    // Lines: a text of n line ends has n + 1 lines; a line's end is the offset of its CR, or the
    // length of the text for the last line.
    std::size_t LineCount() const { return breaks_ + 1; }
    std::size_t LineOf(std::size_t offset) const;
    std::size_t LineStart(std::size_t line) const;
    std::size_t LineEnd(std::size_t line) const;

    // Cursor motion: each gives the offset where the cursor goes. A column is a count of characters
    // from the line's start; the control keeps the goal column while the cursor goes up and down.
    std::size_t ColumnOf(std::size_t offset) const { return offset - LineStart(LineOf(offset)); }
    std::size_t OffsetAt(std::size_t line, std::size_t column) const;
    // delta lines down (negative: up), clamped to the first and last line: arrows and Page Up/Down.
    std::size_t MoveLines(std::size_t offset, std::ptrdiff_t delta, std::size_t goal_column) const;
    std::size_t Home(std::size_t offset) const { return LineStart(LineOf(offset)); }
    std::size_t End(std::size_t offset) const { return LineEnd(LineOf(offset)); }
    // The run of characters of one kind (word, blank, other) at offset, as [first, second): what a
    // double-click selects. A line end belongs to no run: at a line's end it is the run before it.
    std::pair<std::size_t, std::size_t> WordAt(std::size_t offset) const;

    // Widths, all 0 until set: the sums follow every edit from then on.
    void SetWidths(const std::array<std::uint16_t, 256>& widths);
    // The widths of the characters before offset (clamped to the text).
    std::int64_t WidthBefore(std::size_t offset) const;
    std::int64_t Width(std::size_t from, std::size_t to) const { return WidthBefore(to) - WidthBefore(from); }
    // The first offset whose WidthBefore exceeds w: the character before it is the one whose right
    // edge passes w. Length() + 1 when no offset does.
    std::size_t OffsetBeyond(std::int64_t w) const;

    // Bytes this text holds on the heap and in itself: buffer, line index and undo.
    std::size_t BytesAllocated() const;

private:
    struct UndoRecord {
        bool valid = false;
        bool open = false; // the next insertion at its end extends it
        std::size_t start = 0;
        std::string removed;    // what the change took out
        std::size_t inserted = 0; // how many characters it put in at start
    };

    // What the trees keep per block: its line ends and the sum of its characters' widths.
    struct Counts {
        std::uint32_t breaks = 0;
        std::int64_t width = 0;
    };

    std::size_t Physical(std::size_t offset) const;
    Counts RawCounts(const char* from, const char* to) const;
    Counts CountRange(std::size_t phys_from, std::size_t phys_to) const;
    std::size_t CountBreaks(std::size_t phys_from, std::size_t phys_to) const;
    Counts Account(std::size_t phys_from, std::size_t phys_to, int sign);
    void TreeAdd(std::size_t block, Counts delta, int sign);
    Counts TreePrefix(std::size_t blocks) const;
    void RebuildTree();
    void MoveGap(std::size_t offset);
    void Reallocate(std::size_t capacity);
    void EnsureGap(std::size_t count);
    void ShrinkIfSparse();
    // Replaces [start, start + count) with the given bytes (already in stored form).
    TextChange Replace(std::size_t start, std::size_t count, std::string_view stored);
    void AdjustForEdit(std::size_t& position, const TextChange& change) const;

    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t gap_start_ = 0;
    std::size_t gap_end_ = 0;
    std::vector<std::uint32_t> tree_; // Fenwick tree, 1-based, of CRs per block of the buffer
    std::vector<std::int64_t> width_tree_; // the same of widths; empty while no widths are set
    std::size_t breaks_ = 0;
    std::array<std::uint16_t, 256> widths_{};
    bool has_widths_ = false;

    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
    std::size_t limit_ = DefaultTextLimit();
    bool read_only_ = false;
    UndoRecord undo_;
};

} // namespace pm::controls
