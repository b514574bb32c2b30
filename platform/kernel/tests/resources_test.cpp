#include "hand_made.h"
#include "modules.h"
#include "test_process.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using pm::test::Bytes;
using pm::test::Of;

// Copies the bytes out, so the result can be compared without regard to the module's lifetime. A
// missing resource is reported as a failure and then returned as an empty vector.
Bytes Found(HMODULE hmod, USHORT type, USHORT id)
{
    auto bytes = pm::FindResource(hmod, type, id);
    EXPECT_TRUE(bytes) << "type " << type << ", id " << id;
    return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

// This test program carries the two hand-made files; their resources are found in module 0.
TEST(Resources, TheProgramsOwnByTypeAndId)
{
    EXPECT_EQ(Found(0, RT_DIALOG, 256), Of(pm::test::kProgramDialog));
    EXPECT_EQ(Found(0, RT_MENU, 1), Of(pm::test::kProgramMenu));
    EXPECT_TRUE(pm::FindResource(0, 9, 2));
    EXPECT_EQ(Found(0, 9, 2), Bytes{});
    EXPECT_EQ(Found(0, 1000, 0xFFFF), (Bytes{0xAB, 0xCD})); // from the second file
}

TEST(Resources, MissingOnesAreNone)
{
    struct Case {
        HMODULE hmod;
        USHORT type, id;
    };
    // Several cases join halves that exist separately, such as the dialog type with the menu's id
    // 1. A lookup comparing only the type or only the id would wrongly succeed there.
    const Case cases[] = {
        {0, RT_DIALOG, 1},   // an id of another type
        {0, RT_MENU, 256},   // a type of another id
        {0, RT_POINTER, 1},  // a type the program has none of
        {0, 2, 9},           // type and id swapped
        {77, RT_MENU, 1},    // no module of that handle
    };
    for (const Case& c : cases)
        EXPECT_FALSE(pm::FindResource(c.hmod, c.type, c.id)) << c.hmod << " " << c.type << " " << c.id;
}

TEST(Resources, ALoadedModulesOwn)
{
    pm::test::ScopedRuntimeDir run;
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    HMODULE res = 0, plain = 0;
    char res_name[] = "PMTRES", plain_name[] = "PMTLOCAL";
    ASSERT_EQ(DosLoadModule(nullptr, 0, res_name, &res), NO_ERROR);
    ASSERT_EQ(DosLoadModule(nullptr, 0, plain_name, &plain), NO_ERROR);
    ::unsetenv("PM_LIBPATH");

    EXPECT_EQ(Found(res, RT_MENU, 1), Of(pm::test::kModuleMenu));
    EXPECT_EQ(Found(0, RT_MENU, 1), Of(pm::test::kProgramMenu)); // the program's, not the module's
    EXPECT_FALSE(pm::FindResource(res, RT_DIALOG, 256));     // the program's only
    EXPECT_FALSE(pm::FindResource(plain, RT_MENU, 1));       // a module without resources

    EXPECT_EQ(DosFreeModule(res), NO_ERROR);
    EXPECT_FALSE(pm::FindResource(res, RT_MENU, 1)); // the handle is gone with the module
    EXPECT_EQ(DosFreeModule(plain), NO_ERROR);
}

// The selector does not tell the size here, so the caller passes it and must not ask for more than
// the segment holds. A selector without a base gives an empty vector.
Bytes SegmentBytes(SEL sel, std::size_t size)
{
    const auto* base = static_cast<const std::uint8_t*>(PmSelectorBase(sel));
    return base ? Bytes(base, base + size) : Bytes{};
}

// The platform's call gives a copy in a segment of this process, which outlives the module.
TEST(Resources, DosGetResourceGivesACopyInASegment)
{
    pm::test::ScopedRuntimeDir run;
    ::setenv("PM_LIBPATH", PM_TEST_MODULE_DIR, 1);
    HMODULE res = 0;
    char res_name[] = "PMTRES";
    ASSERT_EQ(DosLoadModule(nullptr, 0, res_name, &res), NO_ERROR);
    ::unsetenv("PM_LIBPATH");
    const auto entries = run.Entries();

    SEL dialog = 0, menu = 0, empty = 0;
    ASSERT_EQ(DosGetResource(0, RT_DIALOG, 256, &dialog), NO_ERROR);
    ASSERT_EQ(DosGetResource(res, RT_MENU, 1, &menu), NO_ERROR);
    ASSERT_EQ(DosGetResource(0, 9, 2, &empty), NO_ERROR);
    EXPECT_NE(dialog, menu);
    EXPECT_EQ(SegmentBytes(dialog, sizeof pm::test::kProgramDialog), Of(pm::test::kProgramDialog));
    EXPECT_EQ(static_cast<const char*>(MAKEP(dialog, 0)), PmSelectorBase(dialog));
    EXPECT_NE(PmSelectorBase(empty), nullptr);
    EXPECT_EQ(DosFreeModule(res), NO_ERROR);
    EXPECT_EQ(SegmentBytes(menu, sizeof pm::test::kModuleMenu), Of(pm::test::kModuleMenu)); // a copy: the module is gone
    EXPECT_EQ(run.Entries(), entries); // nothing named, nothing in the runtime directory

    struct Case {
        HMODULE hmod;
        USHORT type, id;
        bool with_selector;
        USHORT rc;
    };
    const Case cases[] = {
        {0, RT_DIALOG, 1, true, ERROR_RESOURCE_NOT_FOUND},
        {0, RT_POINTER, 256, true, ERROR_RESOURCE_NOT_FOUND},
        {res, RT_MENU, 1, true, ERROR_INVALID_HANDLE}, // freed above
        {77, RT_MENU, 1, true, ERROR_INVALID_HANDLE},
        {0, RT_DIALOG, 256, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SEL sel = 0x1234;
        EXPECT_EQ(DosGetResource(c.hmod, c.type, c.id, c.with_selector ? &sel : nullptr), c.rc)
            << c.hmod << " " << c.type << " " << c.id;
        EXPECT_EQ(sel, 0x1234) << "a failure gives no selector";
    }

    for (SEL sel : {dialog, menu, empty}) {
        EXPECT_EQ(DosFreeSeg(sel), NO_ERROR);
        EXPECT_EQ(PmSelectorBase(sel), nullptr);
        EXPECT_EQ(DosFreeSeg(sel), ERROR_INVALID_HANDLE);
    }
}

} // namespace
