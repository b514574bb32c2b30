// Writes WinLoadDlg's test templates into a resource file, as pmrc writes a compiled script.
//   pm_write_dialog_cases OUTPUT
#include "dialog_cases.h"
#include "resource_file.h"

#include <pm/win.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    using namespace pm::test::dialogs;
    if (argc != 2) {
        std::fprintf(stderr, "usage: pm_write_dialog_cases OUTPUT\n");
        return 2;
    }
    const auto tabs = TabDialog(0xFFFF), tabs_focus_d = TabDialog(5), codepage = CodePageDialog();
    const auto deep = DeepDialog(kDeepDialogLevels);
    if (deep.empty()) {
        std::fprintf(stderr, "pm_write_dialog_cases: the deep dialog does not fit a template\n");
        return 1;
    }
    std::vector<std::vector<std::uint8_t>> far;
    for (const FarCase& c : kFarCases)
        far.push_back(FarDialog(c));
    const auto menu = MenuDialog(pm::templates::samples::ViewerMenu()), menu_overrun = MenuDialog(OverrunMenuHeader());
    const auto cases = Malformed();
    std::vector<pm::resources::Resource> resources{{RT_DIALOG, kTabDialogId, tabs},
                                                   {RT_DIALOG, kTabDialogFocusD, tabs_focus_d},
                                                   {RT_DIALOG, kCodePageDialogId, codepage},
                                                   {RT_DIALOG, kMenuDialogId, menu},
                                                   {RT_DIALOG, kMenuOverrunDialogId, menu_overrun},
                                                   {RT_DIALOG, kDeepDialogId, deep}};
    for (std::size_t i = 0; i < far.size(); ++i)
        resources.push_back({RT_DIALOG, kFarCases[i].id, far[i]});
    for (const Case& c : cases)
        resources.push_back({RT_DIALOG, c.id, c.bytes});
    std::vector<std::uint8_t> file;
    std::string error;
    if (!pm::resources::EncodeResourceFile(resources, file, error)) {
        std::fprintf(stderr, "pm_write_dialog_cases: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.flush() ? 0 : 1;
}
