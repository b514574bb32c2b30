// libFuzzer target: the edit control's rows under word wrap. The first byte chooses the width, the
// rest is the text (a zero byte stands for a blank). Every line's rows tile it in order, a row wider
// than the width holds one character, each row is where RowOf finds its start, and after an edit
// the kept rows are the rows found afresh. The work is linear: the rows take at most a fixed
// number of steps per byte of the text, however it is shaped.
#include "mle_rows.h"
#include "mle_text.h"

#include <cstdlib>
#include <string>

namespace {

using pm::controls::MleRows;
using pm::controls::MleText;

constexpr std::uint64_t kStepsPerByte = 16;

// Advances as a font gives them: the control bytes (CR among them) none, the rest 1 to 12.
std::array<std::uint16_t, 256> Widths()
{
    std::array<std::uint16_t, 256> w{};
    for (int b = 0; b < 256; ++b)
        w[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(b < 0x20 ? 0 : 1 + b % 12);
    return w;
}

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// Walks every row of every line and checks it; the rows of `fresh`, when given, must be the same.
void Check(const MleText& text, MleRows& rows, std::int64_t width, MleRows* fresh)
{
    const std::uint64_t before = rows.Steps();
    for (std::size_t line = 0; line < text.LineCount(); ++line) {
        const std::size_t count = rows.Count(text, line);
        Require(count >= 1);
        if (fresh)
            Require(fresh->Count(text, line) == count);
        std::size_t start = text.LineStart(line);
        for (std::size_t row = 0; row < count; ++row) {
            Require(rows.Start(text, line, row) == start);
            if (fresh)
                Require(fresh->Start(text, line, row) == start);
            Require(rows.RowOf(text, line, start) == row);
            const std::size_t end = row + 1 < count ? rows.Start(text, line, row + 1) : text.LineEnd(line);
            Require(end > start || (count == 1 && end == start));
            Require(text.Width(start, end) <= width || end == start + 1);
            start = end;
        }
        Require(start == text.LineEnd(line));
    }
    Require(rows.Steps() - before <= kStepsPerByte * (text.Length() + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::int64_t width = 1 + data[0];
    std::string typed(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : typed)
        if (c == '\0')
            c = ' ';
    MleText text;
    text.SetWidths(Widths());
    text.Insert(typed.c_str());
    MleRows rows;
    rows.SetCapacity(2);
    rows.SetWidth(width);
    Check(text, rows, width, nullptr);

    // An edit in the middle, with the rows around it kept: they must be the rows found afresh.
    const std::size_t third = text.Length() / 3;
    rows.Edited(text, text.Delete(third, third));
    MleRows fresh;
    fresh.SetCapacity(2);
    fresh.SetWidth(width);
    Check(text, rows, width, &fresh);
    rows.Edited(text, text.Undo());
    Check(text, rows, width, nullptr);
    return 0;
}
