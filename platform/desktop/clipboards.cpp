#include "clipboards.h"

#include "code_page.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace pm::desktop {
namespace {

using namespace protocol;

XSelection SessionSelection(Selection which) { return which == kPrimary ? XSelection::primary : XSelection::clipboard; }

const char* Name(Selection which) { return which == kPrimary ? "primary selection" : "clipboard"; }

// The UTF-8 of a text at the bound: no character of the page takes more than 3 bytes.
constexpr std::size_t kMaxSessionText = 3 * kMaxClipboard;

} // namespace

// A platform line end, CR LF or a CR alone, is one LF. Texts run to tens of MiB: runs of printable
// ASCII, the same in the page and in UTF-8, go in one piece.
std::string SessionText(std::string_view platform)
{
    const text::CodePage& page = text::CodePage::System();
    const auto plain = [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; };
    std::string utf8;
    utf8.reserve(platform.size());
    for (std::size_t i = 0; i < platform.size();) {
        std::size_t run = i;
        while (run < platform.size() && plain(platform[run]))
            ++run;
        utf8.append(platform.substr(i, run - i));
        if (run == platform.size())
            break;
        if (platform[run] == '\r') {
            utf8 += '\n';
            run += run + 1 < platform.size() && platform[run + 1] == '\n' ? 2 : 1;
        } else {
            utf8 += page.Utf8(static_cast<unsigned char>(platform[run]));
            ++run;
        }
        i = run;
    }
    return utf8;
}

// In the page as near as it has it, each LF (but one a CR already precedes) a CR LF, and nothing
// past a zero byte, which no platform text holds.
PlatformText PlatformTextOf(std::string_view utf8)
{
    PlatformText out;
    if (const std::size_t zero = utf8.find('\0'); zero != std::string_view::npos) {
        out.cut_at = zero;
        utf8 = utf8.substr(0, zero);
    }
    const std::string page = text::CodePage::System().FromUtf8Nearest(utf8);
    const std::string_view in = page;
    out.text.reserve(in.size() + in.size() / 16);
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t lf = std::min(in.find('\n', i), in.size());
        out.text.append(in.substr(i, lf - i));
        if (lf == in.size())
            break;
        if (lf == 0 || in[lf - 1] != '\r')
            out.text += '\r';
        out.text += '\n';
        i = lf + 1;
    }
    return out;
}

bool Clipboards::Dispatch(bool readable)
{
    if (!session_)
        return true;
    session_->Dispatch(readable);
    if (!session_->broken())
        return true;
    std::fprintf(stderr, "pmdesk: the connection to the X display's selections is lost; the desktop's programs "
                         "keep a clipboard of their own.\n");
    session_.reset();
    return false;
}

std::optional<std::chrono::steady_clock::time_point> Clipboards::NextDeadline() const
{
    return session_ ? session_->NextDeadline() : std::nullopt;
}

void Clipboards::Set(Selection which, std::string text)
{
    texts_[which] = std::move(text);
    if (session_ && !session_->Own(SessionSelection(which), SessionText(texts_[which])))
        std::fprintf(stderr, "pmdesk: the X display did not give the desktop its %s; the session's programs keep "
                             "theirs.\n",
                     Name(which));
}

// While the desktop holds the selection its text is its own, byte for byte; otherwise it is the
// session's owner's, which stays the owner whatever its answer.
void Clipboards::Query(Selection which, std::uint32_t slot, std::uint32_t req)
{
    if (!session_ || session_->Owns(SessionSelection(which))) {
        outbox_.Answer(slot, Text{req, kOk, texts_[which]});
        return;
    }
    waiting_.insert({slot, req});
    session_->Read(SessionSelection(which), kMaxSessionText, [this, which, slot, req](XSelections::ReadResult result) {
        Answer(which, slot, req, std::move(result));
    });
}

void Clipboards::Answer(Selection which, std::uint32_t slot, std::uint32_t req, XSelections::ReadResult result)
{
    if (!waiting_.erase({slot, req}))
        return;
    using R = XSelections::ReadResult;
    if (result.outcome != R::ok) {
        const std::string why =
            result.outcome == R::timed_out
                ? "its owner did not give it within " + std::to_string(XSelections::kPatience.count() / 1000) + " s"
            : result.outcome == R::refused   ? "its owner would not give it as text"
            : result.outcome == R::too_large ? "it is larger than the desktop's clipboard holds"
                                             : "the connection to the X display is lost";
        std::fprintf(stderr, "pmdesk: the session's %s was not pasted: %s; it stays with its owner.\n", Name(which),
                     why.c_str());
        const std::uint8_t status = result.outcome == R::timed_out ? kTimedOut
                                    : result.outcome == R::too_large ? kTooLarge
                                                                     : kRefused;
        outbox_.Answer(slot, Text{req, status, {}});
        return;
    }
    PlatformText text = PlatformTextOf(result.utf8);
    if (text.cut_at)
        std::fprintf(stderr, "pmdesk: the session's %s holds a zero byte after %zu bytes; only the text before it is "
                             "pasted.\n",
                     Name(which), *text.cut_at);
    if (text.text.size() > kMaxClipboard) {
        std::fprintf(stderr, "pmdesk: the session's %s was not pasted: it is larger than the %zu bytes that the "
                             "desktop's clipboard holds.\n",
                     Name(which), kMaxClipboard);
        outbox_.Answer(slot, Text{req, kTooLarge, {}});
        return;
    }
    outbox_.Answer(slot, Text{req, kOk, std::move(text.text)});
}

void Clipboards::ForgetClient(std::uint32_t slot)
{
    std::erase_if(waiting_, [&](const auto& w) { return w.first == slot; });
}

} // namespace pm::desktop
