#include "mle_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace pm::controls {

namespace {

// Small enough that a line query scans little, large enough that the tree costs next to nothing
// (4 bytes per block).
constexpr std::size_t kBlock = 512;
// An empty or nearly empty text keeps this much, so that typing into it does not reallocate at once.
constexpr std::size_t kMinCapacity = 256;

// CRs among 8 bytes: each CR byte becomes 0 after the XOR, and the expression sets the top bit of
// exactly the zero bytes (no carry crosses bytes, unlike the shorter has-zero test). The multiply
// adds up the eight flags, which is cheaper than a popcount on the baseline instruction set.
int BreaksInWord(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ 0x0D0D0D0D0D0D0D0DULL;
    const std::uint64_t flags = (~(((x & kLow7) + kLow7) | x | kLow7)) >> 7;
    return static_cast<int>((flags * 0x0101010101010101ULL) >> 56);
}

std::uint64_t LoadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Line queries scan up to a block per call, so the scan goes eight bytes at a time.
std::size_t RawBreaks(const char* from, const char* to) {
    std::size_t n = 0;
    for (; to - from >= 8; from += 8) n += static_cast<std::size_t>(BreaksInWord(LoadWord(from)));
    for (; from < to; ++from) n += *from == '\r';
    return n;
}

// The n-th CR (n >= 1) in [from, to), or null with n lowered by the CRs that are there.
const char* FindBreak(const char* from, const char* to, std::size_t& n) {
    for (; to - from >= 8; from += 8) {
        const auto in_word = static_cast<std::size_t>(BreaksInWord(LoadWord(from)));
        if (in_word >= n) break;
        n -= in_word;
    }
    for (; from < to; ++from)
        if (*from == '\r' && --n == 0) return from;
    return nullptr;
}

enum class Kind { word, blank, line_end, other };

Kind KindOf(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') return Kind::line_end;
    if (c == ' ' || c == '\t') return Kind::blank;
    // Bytes from 0x80 are the code page's letters and accented letters.
    if (u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return Kind::word;
    return Kind::other;
}

// CR LF and lone LF become CR; everything else is kept as given.
std::string NormaliseLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (i == 0 || text[i - 1] != '\r') out += '\r';
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

MleText::MleText() { Reallocate(kMinCapacity); }

std::size_t MleText::Physical(std::size_t offset) const {
    return offset < gap_start_ ? offset : offset + (gap_end_ - gap_start_);
}

char MleText::At(std::size_t offset) const { return offset < Length() ? buffer_[Physical(offset)] : '\0'; }

std::pair<std::string_view, std::string_view> MleText::Views(std::size_t start, std::size_t count) const {
    start = std::min(start, Length());
    const std::size_t end = start + std::min(count, Length() - start);
    const char* b = buffer_.get();
    std::string_view before, after;
    if (start < gap_start_) before = {b + start, std::min(end, gap_start_) - start};
    if (end > gap_start_) {
        const std::size_t from = std::max(start, gap_start_);
        after = {b + Physical(from), end - from};
    }
    if (before.empty()) std::swap(before, after);
    return {before, after};
}

std::string MleText::Text(std::size_t start, std::size_t count, LineEnds ends) const {
    const auto [first, second] = Views(start, count);
    std::string out;
    if (ends == LineEnds::cr) {
        out.reserve(first.size() + second.size());
        out.append(first).append(second);
        return out;
    }
    for (const std::string_view part : {first, second})
        for (const char c : part) {
            if (c != '\r') {
                out += c;
            } else if (ends == LineEnds::crlf) {
                out += "\r\n";
            } else {
                out += '\n';
            }
        }
    return out;
}

MleText::Counts MleText::RawCounts(const char* from, const char* to) const {
    Counts c{static_cast<std::uint32_t>(RawBreaks(from, to)), 0};
    if (has_widths_)
        for (; from < to; ++from) c.width += widths_[static_cast<unsigned char>(*from)];
    return c;
}

// The content among the raw bytes [phys_from, phys_to), the gap left out.
MleText::Counts MleText::CountRange(std::size_t phys_from, std::size_t phys_to) const {
    const char* b = buffer_.get();
    Counts c;
    if (phys_from < gap_start_) c = RawCounts(b + phys_from, b + std::min(phys_to, gap_start_));
    const std::size_t from = std::max(phys_from, gap_end_);
    if (from < phys_to) {
        const Counts after = RawCounts(b + from, b + phys_to);
        c.breaks += after.breaks;
        c.width += after.width;
    }
    return c;
}

std::size_t MleText::CountBreaks(std::size_t phys_from, std::size_t phys_to) const {
    const char* b = buffer_.get();
    std::size_t n = 0;
    if (phys_from < gap_start_) n += RawBreaks(b + phys_from, b + std::min(phys_to, gap_start_));
    const std::size_t from = std::max(phys_from, gap_end_);
    if (from < phys_to) n += RawBreaks(b + from, b + phys_to);
    return n;
}

void MleText::TreeAdd(std::size_t block, Counts delta, int sign) {
    if (delta.breaks != 0) {
        // Unsigned wrap-around makes a negative count work.
        const std::uint32_t breaks = sign > 0 ? delta.breaks : ~delta.breaks + 1;
        for (std::size_t i = block + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += breaks;
    }
    if (delta.width != 0) {
        const std::int64_t width = sign > 0 ? delta.width : -delta.width;
        for (std::size_t i = block + 1; i < width_tree_.size(); i += i & (~i + 1)) width_tree_[i] += width;
    }
}

MleText::Counts MleText::TreePrefix(std::size_t blocks) const {
    Counts sum;
    for (std::size_t i = std::min(blocks, tree_.size() - 1); i > 0; i -= i & (~i + 1)) sum.breaks += tree_[i];
    for (std::size_t i = std::min(blocks, width_tree_.size() - 1); i > 0 && !width_tree_.empty(); i -= i & (~i + 1))
        sum.width += width_tree_[i];
    return sum;
}

// Adds (sign 1) or takes out (sign -1) the CRs and widths among the raw bytes [phys_from, phys_to):
// called for bytes that become content or stop being content. Returns what there was.
MleText::Counts MleText::Account(std::size_t phys_from, std::size_t phys_to, int sign) {
    const char* b = buffer_.get();
    Counts total;
    while (phys_from < phys_to) {
        const std::size_t block = phys_from / kBlock;
        const std::size_t seg_end = std::min(phys_to, (block + 1) * kBlock);
        const Counts c = RawCounts(b + phys_from, b + seg_end);
        if (c.breaks != 0 || c.width != 0) {
            TreeAdd(block, c, sign);
            total.breaks += c.breaks;
            total.width += c.width;
        }
        phys_from = seg_end;
    }
    return total;
}

void MleText::MoveGap(std::size_t offset) {
    char* b = buffer_.get();
    if (offset < gap_start_) {
        const std::size_t d = gap_start_ - offset;
        Account(offset, gap_start_, -1);
        std::memmove(b + gap_end_ - d, b + offset, d);
        gap_start_ -= d;
        gap_end_ -= d;
        Account(gap_end_, gap_end_ + d, 1);
    } else if (offset > gap_start_) {
        const std::size_t d = offset - gap_start_;
        Account(gap_end_, gap_end_ + d, -1);
        std::memmove(b + gap_start_, b + gap_end_, d);
        Account(gap_start_, gap_start_ + d, 1);
        gap_start_ += d;
        gap_end_ += d;
    }
}

// Both allocations come first, so that a failure leaves the text as it was.
void MleText::Reallocate(std::size_t capacity) {
    const std::size_t after = capacity_ - gap_end_;
    const std::size_t blocks = (capacity + kBlock - 1) / kBlock;
    // A fresh vector rather than assign(): a shrinking text gives its tree's memory back too.
    std::vector<std::uint32_t> tree(blocks + 1);
    std::vector<std::int64_t> width_tree(has_widths_ ? blocks + 1 : 0);
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    if (buffer_) {
        std::memcpy(buffer.get(), buffer_.get(), gap_start_);
        std::memcpy(buffer.get() + capacity - after, buffer_.get() + gap_end_, after);
    }
    buffer_ = std::move(buffer);
    capacity_ = capacity;
    gap_end_ = capacity - after;
    tree_ = std::move(tree);
    width_tree_ = std::move(width_tree);
    RebuildTree();
}

// The tree from the buffer, in linear time: each node passes its sum on to its parent.
void MleText::RebuildTree() {
    const std::size_t blocks = tree_.size() - 1;
    std::fill(tree_.begin(), tree_.end(), 0);
    std::fill(width_tree_.begin(), width_tree_.end(), 0);
    for (std::size_t i = 1; i <= blocks; ++i) {
        const Counts c = CountRange((i - 1) * kBlock, std::min(i * kBlock, capacity_));
        tree_[i] += c.breaks;
        if (has_widths_) width_tree_[i] += c.width;
        if (const std::size_t parent = i + (i & (~i + 1)); parent <= blocks) {
            tree_[parent] += tree_[i];
            if (has_widths_) width_tree_[parent] += width_tree_[i];
        }
    }
}

void MleText::SetWidths(const std::array<std::uint16_t, 256>& widths) {
    const bool any = std::any_of(widths.begin(), widths.end(), [](std::uint16_t w) { return w != 0; });
    std::vector<std::int64_t> width_tree(any ? tree_.size() : 0);
    widths_ = widths;
    has_widths_ = any;
    width_tree_ = std::move(width_tree);
    RebuildTree();
}

void MleText::EnsureGap(std::size_t count) {
    if (gap_end_ - gap_start_ >= count) return;
    // Doubling keeps insertion amortised O(1) and the buffer at most twice the text.
    Reallocate(std::max(2 * (Length() + count), kMinCapacity));
}

void MleText::ShrinkIfSparse() {
    // Give memory back once the text fills less than a third, to twice the text: between growing at
    // full and shrinking at a third the buffer stays within three bytes per character.
    if (capacity_ <= kMinCapacity || 3 * Length() >= capacity_) return;
    try {
        Reallocate(std::max(2 * Length(), kMinCapacity));
    } catch (const std::bad_alloc&) {
        // The edit is done; the larger buffer stays until the next chance to shrink.
    }
}

TextChange MleText::Replace(std::size_t start, std::size_t count, std::string_view stored) {
    // Growing first, before the removal would make room, is what may fail; nothing after it can.
    EnsureGap(stored.size());
    TextChange change{start, count, stored.size()};
    if (start != gap_start_) MoveGap(start);
    if (count != 0) {
        const Counts removed = Account(gap_end_, gap_end_ + count, -1);
        change.breaks_removed = removed.breaks;
        change.width_removed = removed.width;
        gap_end_ += count;
    }
    if (!stored.empty()) {
        std::memcpy(buffer_.get() + gap_start_, stored.data(), stored.size());
        const Counts inserted = RawCounts(stored.data(), stored.data() + stored.size());
        change.breaks_inserted = inserted.breaks;
        change.width_inserted = inserted.width;
        if (inserted.breaks != 0 || inserted.width != 0) Account(gap_start_, gap_start_ + stored.size(), 1);
        gap_start_ += stored.size();
    }
    breaks_ = breaks_ - change.breaks_removed + change.breaks_inserted;
    return change;
}

void MleText::AdjustForEdit(std::size_t& position, const TextChange& change) const {
    if (position >= change.start + change.removed) {
        position = position - change.removed + change.inserted;
    } else if (position > change.start) {
        position = change.start;
    }
}

TextChange MleText::Insert(const char* text, Origin origin) {
    if (text == nullptr || *text == '\0') return {};
    if (origin == Origin::user && read_only_) return {};
    // One pass for the length and any LF: most insertions are a character or two long.
    const char* end = text;
    bool has_lf = false;
    for (; *end != '\0'; ++end) has_lf |= *end == '\n';
    std::string_view stored(text, static_cast<std::size_t>(end - text));
    std::string normalised;
    if (has_lf) {
        normalised = NormaliseLineEnds(stored);
        stored = normalised;
    }
    const std::size_t start = SelectionStart();
    const std::size_t count = SelectionEnd() - start;
    if (Length() - count + stored.size() > limit_) return {};

    const bool extends = undo_.valid && undo_.open && count == 0 && undo_.start + undo_.inserted == start;
    std::string removed = count ? Text(start, count) : std::string();
    const TextChange change = Replace(start, count, stored);
    if (extends) {
        undo_.inserted += change.inserted;
    } else {
        undo_ = UndoRecord{true, true, start, std::move(removed), change.inserted};
    }
    anchor_ = cursor_ = start + change.inserted;
    if (count > change.inserted) ShrinkIfSparse();
    return change;
}

TextChange MleText::Delete(std::size_t start, std::size_t count, Origin origin) {
    if (origin == Origin::user && read_only_) return {};
    if (start >= Length() || count == 0) return {};
    count = std::min(count, Length() - start);
    std::string removed = Text(start, count);
    const TextChange change = Replace(start, count, {});
    undo_ = UndoRecord{true, false, start, std::move(removed), 0};
    AdjustForEdit(anchor_, change);
    AdjustForEdit(cursor_, change);
    ShrinkIfSparse();
    return change;
}

TextChange MleText::Undo(Origin origin) {
    if (!undo_.valid || (origin == Origin::user && read_only_)) return {};
    if (Length() - undo_.inserted + undo_.removed.size() > limit_) return {};
    std::string taken = Text(undo_.start, undo_.inserted);
    const TextChange change = Replace(undo_.start, undo_.inserted, undo_.removed);
    undo_ = UndoRecord{true, false, change.start, std::move(taken), change.inserted};
    anchor_ = cursor_ = change.start + change.inserted;
    ShrinkIfSparse();
    return change;
}

void MleText::SetSelection(std::size_t anchor, std::size_t cursor) {
    anchor = std::min(anchor, Length());
    cursor = std::min(cursor, Length());
    if (anchor == anchor_ && cursor == cursor_) return;
    anchor_ = anchor;
    cursor_ = cursor;
    undo_.open = false;
}

bool MleText::SetTextLimit(std::size_t limit) {
    if (limit > kMaxTextLimit || limit < Length()) return false;
    limit_ = limit;
    return true;
}

std::size_t MleText::LineOf(std::size_t offset) const {
    const std::size_t phys = Physical(std::min(offset, Length()));
    const std::size_t block = phys / kBlock;
    std::size_t breaks = 0;
    for (std::size_t i = std::min(block, tree_.size() - 1); i > 0; i -= i & (~i + 1)) breaks += tree_[i];
    return breaks + CountBreaks(block * kBlock, phys);
}

std::size_t MleText::LineStart(std::size_t line) const {
    line = std::min(line, breaks_);
    if (line == 0) return 0;
    // Down the tree to the block that holds the line-th CR, then along that block to it.
    const std::size_t blocks = tree_.size() - 1;
    std::size_t block = 0;
    std::size_t remaining = line;
    for (std::size_t step = std::bit_floor(blocks); step > 0; step >>= 1) {
        if (block + step <= blocks && tree_[block + step] < remaining) {
            block += step;
            remaining -= tree_[block];
        }
    }
    const char* b = buffer_.get();
    const std::size_t from = block * kBlock;
    const std::size_t to = std::min(from + kBlock, capacity_);
    // The block's content: the part before the gap, then the part after it.
    const std::pair<std::size_t, std::size_t> parts[] = {{from, std::min(to, gap_start_)},
                                                         {std::max(from, gap_end_), to}};
    for (const auto& [p_from, p_to] : parts) {
        if (p_from >= p_to) continue;
        if (const char* at = FindBreak(b + p_from, b + p_to, remaining)) {
            const auto p = static_cast<std::size_t>(at - b);
            return (p < gap_start_ ? p : p - (gap_end_ - gap_start_)) + 1;
        }
    }
    return Length(); // unreachable while the tree counts the buffer's CRs
}

std::size_t MleText::LineEnd(std::size_t line) const {
    return line < breaks_ ? LineStart(line + 1) - 1 : Length();
}

std::size_t MleText::OffsetAt(std::size_t line, std::size_t column) const {
    line = std::min(line, breaks_);
    const std::size_t start = LineStart(line);
    return start + std::min(column, LineEnd(line) - start);
}

std::size_t MleText::MoveLines(std::size_t offset, std::ptrdiff_t delta, std::size_t goal_column) const {
    const std::size_t line = LineOf(offset);
    // Clamped without forming line + delta, which a page count could make overflow.
    const auto magnitude = static_cast<std::size_t>(delta);
    const std::size_t distance = delta < 0 ? std::size_t{0} - magnitude : magnitude;
    const std::size_t target = delta < 0 ? line - std::min(line, distance) : line + std::min(breaks_ - line, distance);
    return OffsetAt(target, goal_column);
}

std::int64_t MleText::WidthBefore(std::size_t offset) const {
    if (!has_widths_) return 0;
    const std::size_t phys = Physical(std::min(offset, Length()));
    const std::size_t block = phys / kBlock;
    return TreePrefix(block).width + CountRange(block * kBlock, phys).width;
}

std::size_t MleText::OffsetBeyond(std::int64_t w) const {
    if (w < 0) return 0;
    // Down the tree to the last block boundary whose prefix is within w, then along the next block
    // to the character that passes it.
    if (!has_widths_) return Length() + 1;
    const std::size_t blocks = width_tree_.size() - 1;
    std::size_t block = 0;
    std::int64_t remaining = w;
    for (std::size_t step = std::bit_floor(blocks); step > 0; step >>= 1) {
        if (block + step <= blocks && width_tree_[block + step] <= remaining) {
            block += step;
            remaining -= width_tree_[block];
        }
    }
    if (block == blocks) return Length() + 1;
    const char* b = buffer_.get();
    const std::size_t from = block * kBlock;
    const std::size_t to = std::min(from + kBlock, capacity_);
    const std::pair<std::size_t, std::size_t> parts[] = {{from, std::min(to, gap_start_)},
                                                         {std::max(from, gap_end_), to}};
    for (const auto& [p_from, p_to] : parts)
        for (std::size_t p = p_from; p < p_to; ++p) {
            remaining -= widths_[static_cast<unsigned char>(b[p])];
            if (remaining < 0) return (p < gap_start_ ? p : p - (gap_end_ - gap_start_)) + 1;
        }
    return Length() + 1; // unreachable while the tree sums the buffer's widths
}

std::pair<std::size_t, std::size_t> MleText::WordAt(std::size_t offset) const {
    offset = std::min(offset, Length());
    std::size_t at = offset;
    if (at == Length() || At(at) == '\r') {
        if (at == 0 || At(at - 1) == '\r') return {offset, offset};
        --at;
    }
    const Kind kind = KindOf(At(at));
    std::size_t first = at;
    std::size_t last = at + 1;
    while (first > 0 && KindOf(At(first - 1)) == kind) --first;
    while (last < Length() && KindOf(At(last)) == kind) ++last;
    return {first, last};
}

std::size_t MleText::BytesAllocated() const {
    const std::size_t undo_heap =
        undo_.removed.capacity() > std::string().capacity() ? undo_.removed.capacity() + 1 : 0;
    return sizeof(*this) + capacity_ + tree_.capacity() * sizeof(std::uint32_t) +
           width_tree_.capacity() * sizeof(std::int64_t) + undo_heap;
}

} // namespace pm::controls
