// libFuzzer target: any byte sequence either parses into a dialog template that writes out and
// parses back into the same template, or is refused; it never crashes or reads out of bounds.
#include "dialog_template.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pm::templates;
    DialogTemplate dialog;
    std::string error;
    if (!ParseDialogTemplate({data, size}, dialog, error))
        return 0;
    std::vector<std::uint8_t> written;
    // Items that share variable data take more room once each has its own copy.
    if (!WriteDialogTemplate(dialog, written, error))
        return error.find("65535") != std::string::npos ? 0 : (std::abort(), 0);
    DialogTemplate again;
    if (!ParseDialogTemplate(written, again, error) || !(again == dialog))
        std::abort();
    return 0;
}
