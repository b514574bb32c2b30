// This program carries control/velkrin.rc and viewer/kardo.rc, compiled by the build: the loader
// finds their templates in module 0, byte for byte, and the parsers take them.
#include "dialog_template.h"
#include "menu_template.h"
#include "modules.h"
#include "sample_templates.h"

#include <pm/win.h>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Found(USHORT type, USHORT id)
{
    const auto bytes = pm::FindResource(0, type, id);
    EXPECT_TRUE(bytes) << "type " << type << ", id " << id;
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

TEST(EmbeddedScripts, TheProgramCarriesDialog256AndMenu1)
{
    const auto dialog_bytes = Found(RT_DIALOG, 256);
    EXPECT_EQ(dialog_bytes, pm::templates::samples::ControlDialog());
    const auto menu_bytes = Found(RT_MENU, 1);
    EXPECT_EQ(menu_bytes, pm::templates::samples::ViewerMenu());

    std::string error;
    pm::templates::DialogTemplate dialog;
    EXPECT_TRUE(pm::templates::ParseDialogTemplate(dialog_bytes, dialog, error)) << error;
    pm::templates::MenuTemplate menu;
    EXPECT_TRUE(pm::templates::ParseMenuTemplate(menu_bytes, menu, error)) << error;
    EXPECT_FALSE(pm::FindResource(0, RT_DIALOG, 1)) << "nothing the scripts do not define";
}

} // namespace
