#include "clipboard.h"

#include "desktop_channel.h"

namespace pm::win {

using namespace protocol;

namespace {

// Refused here rather than sent: a message this large could not travel at all.
bool Holdable(const std::string& text) { return text.size() <= kMaxClipboard && text.find('\0') == std::string::npos; }

std::optional<std::string> SelectionText(Selection which)
{
    auto answer = AskDesktopFor([which](std::uint32_t req) { return QueryClipboard{req, which}; });
    auto* text = answer ? std::get_if<Text>(&*answer) : nullptr;
    if (!text || text->status != kOk)
        return std::nullopt;
    return std::move(text->text);
}

} // namespace

bool SetClipboardText(const std::string& text)
{
    if (!Holdable(text))
        return false;
    const auto status = AskDesktop([&](std::uint32_t req) { return SetClipboard{req, text}; });
    return status == kOk;
}

std::optional<std::string> ClipboardText() { return SelectionText(kClipboard); }

void SetPrimaryText(const std::string& text)
{
    if (Holdable(text))
        SendToDesktop(SetClipboard{0, text, kPrimary});
}

std::optional<std::string> PrimaryText() { return SelectionText(kPrimary); }

std::size_t MaxClipboardText() { return kMaxClipboard; }

} // namespace pm::win
