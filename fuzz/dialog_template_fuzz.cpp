// libFuzzer target: any byte sequence either parses into a dialog template that writes out and
// parses back into the same template, or is refused; it never crashes or reads out of bounds. The
// control data of each item then goes through the parser of the predefined class that the item
// names, bounded by what the template holds for it, as WinLoadDlg hands it over.
#include "dialog_template.h"
#include "menu_template.h"

#include <pm/win.h>

#include <cstdlib>

namespace {

using namespace pm::templates;

bool Names(const DialogItem& item, PSZ cls)
{
    return item.class_name.empty() && item.class_index == (reinterpret_cast<std::uintptr_t>(cls) & 0xFFFF);
}

void ParseControlData(const DialogItem& item)
{
    if (Names(item, WC_FRAME))
        FrameCreationFlags(item);
    if (Names(item, WC_MENU) && item.control_data && !item.control_data->empty()) {
        // A copy of exactly the data's size, so that a read past it is one for the sanitizers.
        const std::vector<std::uint8_t> data(item.control_data->begin(), item.control_data->end());
        MenuTemplate menu;
        std::string error;
        ParseMenuControlData(data.data(), data.size(), menu, error);
    }
    for (const DialogItem& child : item.children)
        ParseControlData(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
    ParseControlData(dialog.root);
    return 0;
}
