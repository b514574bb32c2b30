// libFuzzer target: any packet a program may be sent, decoded as the program's library decodes it;
// every message posted from another process goes through the check that decides whether it
// crosses. A message whose parameters the platform defines as addresses never crosses, whatever
// its parameters; a message of a program's own range always does.
#include "codec.h"
#include "cross_process.h"

#include <pm/win.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The platform's messages with an address in a parameter, listed from their definitions apart
// from the table under test.
constexpr USHORT kAddresses[] = {
    WM_CREATE,     WM_SETWINDOWPARAMS, WM_QUERYWINDOWPARAMS, WM_PAINT,         WM_QUERYDLGCODE,
    WM_INITDLG,    WM_MINMAXFRAME,     WM_TRANSLATEACCEL,    WM_ERASEBACKGROUND, MM_INSERTITEM,
    MM_QUERYITEM,  MM_QUERYITEMTEXT,   MM_QUERYITEMRECT,     MLM_SETIMPORTEXPORT, MLM_EXPORT,
    MLM_INSERT,    MLM_QUERYSELTEXT,
};

void Check(USHORT msg)
{
    const bool crosses = pm::win::CrossesProcesses(msg);
    if (msg >= WM_USER && !crosses)
        std::abort();
    if (crosses && std::find(std::begin(kAddresses), std::end(kAddresses), msg) != std::end(kAddresses))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<pm::protocol::ToProgram> messages;
    std::string error;
    if (pm::protocol::DecodePacket(data, size, messages, error))
        for (const auto& m : messages)
            if (const auto* posted = std::get_if<pm::protocol::Posted>(&m))
                Check(posted->msg);
    std::vector<pm::protocol::ToDesktop> sent;
    if (pm::protocol::DecodePacket(data, size, sent, error))
        for (const auto& m : sent)
            if (const auto* post = std::get_if<pm::protocol::PostTo>(&m))
                Check(post->msg);
    return 0;
}
