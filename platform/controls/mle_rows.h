// The rows of the edit control's lines under word wrap: where each row of a line starts, found
// along the line only as far as a query needs and kept, so that painting, moving the cursor and
// scrolling through a long line find its rows again without reading the line again. An edit keeps
// the rows in front of it; the line's later rows are found again when asked for.
//
// The rule: a row holds the characters that fit the width; it ends behind the last blank that
// fits, or, when none does, in front of the first character that does not fit; a row holds at
// least one character. Each row depends only on where it starts, which is what lets a line's rows
// be found from any row start onward.
#pragma once

#include "mle_text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pm::controls {

class MleRows {
public:
    // The width rows are broken at, in the text's widths; a new width forgets every row.
    void SetWidth(std::int64_t width);
    // How many lines' rows are kept at most; the least recently asked for go first.
    void SetCapacity(std::size_t lines) { capacity_ = lines < 2 ? 2 : lines; }
    void Clear() { lines_.clear(); }

    // Whether line has a row of this number (from 0); every line has row 0.
    bool Has(const MleText& text, std::size_t line, std::size_t row);
    // The offset where an existing row starts.
    std::size_t Start(const MleText& text, std::size_t line, std::size_t row);
    std::size_t Count(const MleText& text, std::size_t line);
    // The row of line that holds offset (a row's start belongs to it).
    std::size_t RowOf(const MleText& text, std::size_t line, std::size_t offset);

    // After an edit of the text: the rows behind it are forgotten, the lines behind it renumbered.
    void Edited(const MleText& text, const TextChange& change);

    // The work done so far: rows looked for, characters read and kept lines gone through; for the
    // tests and the fuzzer that bound it.
    std::uint64_t Steps() const { return steps_; }

private:
    struct Line {
        std::size_t line = 0;
        std::vector<std::size_t> starts{0}; // from the line's start
        bool complete = false;              // starts holds every row
        std::uint64_t used = 0;
    };

    Line& Find(std::size_t line);
    // One more row of the line, when it has one.
    bool Extend(const MleText& text, Line& entry);

    std::int64_t width_ = 1;
    std::size_t capacity_ = 64;
    std::uint64_t clock_ = 0;
    std::uint64_t steps_ = 0;
    std::vector<Line> lines_;
};

} // namespace pm::controls
