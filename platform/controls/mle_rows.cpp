#include "mle_rows.h"

#include <algorithm>

namespace pm::controls {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

void MleRows::SetWidth(std::int64_t width) {
    width = std::max<std::int64_t>(width, 1);
    if (width == width_) return;
    width_ = width;
    lines_.clear();
}

MleRows::Line& MleRows::Find(std::size_t line) {
    ++clock_;
    steps_ += lines_.size();
    for (Line& entry : lines_)
        if (entry.line == line) {
            entry.used = clock_;
            return entry;
        }
    if (lines_.size() >= capacity_) {
        auto oldest = std::min_element(lines_.begin(), lines_.end(),
                                       [](const Line& a, const Line& b) { return a.used < b.used; });
        *oldest = Line{line, {0}, false, clock_};
        return *oldest;
    }
    lines_.push_back(Line{line, {0}, false, clock_});
    return lines_.back();
}

bool MleRows::Extend(const MleText& text, Line& entry) {
    ++steps_;
    if (entry.complete) return false;
    const std::size_t line_start = text.LineStart(entry.line);
    const std::size_t line_end = text.LineEnd(entry.line);
    const std::size_t start = line_start + entry.starts.back();
    // The first character whose right edge passes the width.
    const std::size_t beyond = text.OffsetBeyond(text.WidthBefore(start) + width_);
    const std::size_t over = beyond - 1;
    std::size_t next = 0;
    if (beyond == 0 || over >= line_end) {
        next = line_end;
    } else if (over == start) {
        next = start + 1; // a character wider than a row has the row to itself
    } else {
        next = over;
        for (std::size_t at = over; at > start; --at, ++steps_)
            if (Blank(text.At(at - 1))) {
                next = at;
                break;
            }
    }
    if (next >= line_end) {
        entry.complete = true;
        return false;
    }
    entry.starts.push_back(next - line_start);
    return true;
}

bool MleRows::Has(const MleText& text, std::size_t line, std::size_t row) {
    Line& entry = Find(line);
    while (entry.starts.size() <= row)
        if (!Extend(text, entry)) return false;
    return true;
}

std::size_t MleRows::Start(const MleText& text, std::size_t line, std::size_t row) {
    if (!Has(text, line, row)) return text.LineEnd(line);
    return text.LineStart(line) + Find(line).starts[row];
}

std::size_t MleRows::Count(const MleText& text, std::size_t line) {
    Line& entry = Find(line);
    while (Extend(text, entry)) {
    }
    return entry.starts.size();
}

std::size_t MleRows::RowOf(const MleText& text, std::size_t line, std::size_t offset) {
    Line& entry = Find(line);
    const std::size_t at = offset - std::min(offset, text.LineStart(line));
    while (entry.starts.back() <= at && Extend(text, entry)) {
    }
    return static_cast<std::size_t>(std::upper_bound(entry.starts.begin(), entry.starts.end(), at) -
                                    entry.starts.begin()) - 1;
}

void MleRows::Edited(const MleText& text, const TextChange& change) {
    if (change.Empty()) return;
    const std::size_t first = text.LineOf(change.start);
    const std::size_t at = change.start - text.LineStart(first);
    const auto shift = static_cast<std::ptrdiff_t>(change.breaks_inserted) - static_cast<std::ptrdiff_t>(change.breaks_removed);
    steps_ += lines_.size();
    std::erase_if(lines_, [&](const Line& entry) {
        return entry.line > first && entry.line <= first + change.breaks_removed;
    });
    for (Line& entry : lines_) {
        if (entry.line > first) {
            entry.line = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry.line) + shift);
        } else if (entry.line == first) {
            // A row's end depends on the characters up to the first one that does not fit, which
            // may stand two rows further on: the rows up to two in front of the edit's stay.
            const std::size_t row = static_cast<std::size_t>(
                std::upper_bound(entry.starts.begin(), entry.starts.end(), at) - entry.starts.begin()) - 1;
            entry.starts.resize(std::max<std::size_t>(1, row < 1 ? 1 : row - 1));
            entry.complete = false;
        }
    }
}

} // namespace pm::controls
