#include "clipboard.h"

#include "desktop_link.h"

namespace pm::win {

using namespace protocol;

bool SetClipboardText(const std::string& text)
{
    // Refused here rather than sent: a message this large could not travel at all.
    if (text.size() > kMaxClipboard || text.find('\0') != std::string::npos)
        return false;
    const auto status = AskDesktop([&](std::uint32_t req) { return SetClipboard{req, text}; });
    return status == kOk;
}

std::optional<std::string> ClipboardText()
{
    auto answer = AskDesktopFor([](std::uint32_t req) { return QueryClipboard{req}; });
    auto* text = answer ? std::get_if<Text>(&*answer) : nullptr;
    if (!text || text->status != kOk)
        return std::nullopt;
    return std::move(text->text);
}

} // namespace pm::win
