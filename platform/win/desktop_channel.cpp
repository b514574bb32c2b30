#include "desktop_channel.h"

#include <atomic>

namespace pm::win {
namespace {

std::atomic<DesktopChannel*> g_channel{nullptr};

} // namespace

DesktopChannel* UseDesktopChannel(DesktopChannel* channel) { return g_channel.exchange(channel); }

bool SendToDesktop(const protocol::ToDesktop& message, int fd)
{
    DesktopChannel* channel = g_channel.load();
    return channel && channel->Send(message, fd);
}

std::optional<protocol::ToProgram> AskDesktopFor(const std::function<protocol::ToDesktop(std::uint32_t req)>& request)
{
    DesktopChannel* channel = g_channel.load();
    return channel ? channel->Ask(request) : std::nullopt;
}

std::optional<std::uint8_t> AskDesktop(const std::function<protocol::ToDesktop(std::uint32_t req)>& request)
{
    const auto answer = AskDesktopFor(request);
    const auto* done = answer ? std::get_if<protocol::Done>(&*answer) : nullptr;
    return done ? std::optional<std::uint8_t>(done->status) : std::nullopt;
}

} // namespace pm::win
