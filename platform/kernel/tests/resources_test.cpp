#include "dialog_template.h"
#include "hand_made.h"
#include "modules.h"
#include "test_process.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes Of(const std::uint8_t (&bytes)[N])
{
    return Bytes(bytes, bytes + N);
}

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

// pmrespack is what the build runs on a target's resource files: a bad file stops it with the
// file's name and leaves no table behind.
class Respack : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs pmrespack; returns its exit status and what it printed. Bounded, so that a pmrespack
    // blocking on an input fails the test rather than hanging it.
    int Run(const std::vector<std::string>& files, std::string& said) { return Run(table(), files, said); }
    int Run(const std::string& output, const std::vector<std::string>& files, std::string& said)
    {
        std::string command = "timeout 60 " + std::string(PM_TEST_RESPACK) + " '" + output + "'";
        for (const auto& f : files)
            command += f == "--unchecked" ? " " + f : " '" + f + "'";
        command += " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        said.clear();
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            said += buf;
        const int status = ::pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string table() const { return dir_.path() + "/table.bin"; }

    static Bytes Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    pm::test::ScopedTempDir dir_;
};

TEST_F(Respack, JoinsFilesInOrder)
{
    const auto a = Write("a.res", Bytes(std::begin(pm::test::kProgramFile), std::end(pm::test::kProgramFile)));
    const auto b = Write("b.res", Bytes(std::begin(pm::test::kModuleFile), std::end(pm::test::kModuleFile)) );
    std::string said;
    // The module's file holds RT_MENU 1 as the program's does: the pair is refused.
    EXPECT_EQ(Run({a, b}, said), 1);
    EXPECT_NE(said.find(b + ": type 3, id 1 is also in " + a), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(table()));

    const auto c = Write("c.res", Bytes(std::begin(pm::test::kProgramExtraFile), std::end(pm::test::kProgramExtraFile)));
    ASSERT_EQ(Run({c, b}, said), 0) << said;
    std::ifstream in(table(), std::ios::binary);
    const Bytes joined((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(joined, (Bytes{'P', 'M', 'R', 'S', 1, 0, 2, 0,
                             0xE8, 0x03, 0xFF, 0xFF, 2, 0, 0, 0, 0xAB, 0xCD,
                             3, 0, 1, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0x52, 0x03, 4, 0, 0, 0}));
}

TEST_F(Respack, MalformedFileStopsTheBuild)
{
    const auto good = Write("good.res", Bytes(std::begin(pm::test::kModuleFile), std::end(pm::test::kModuleFile)));
    std::string said;
    ASSERT_EQ(Run({good}, said), 0) << said;
    ASSERT_TRUE(std::filesystem::exists(table()));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    const Case cases[] = {
        {"text.res", {'D', 'I', 'A', 'L', 'O', 'G', ' ', '1'}, "not a resource file"},
        {"cut.res", {'P', 'M', 'R', 'S', 1, 0, 1, 0, 4, 0, 1, 0, 9, 0, 0, 0, 'x'}, "has 9 bytes, but only 1 follow"},
        {"twice.res", {'P', 'M', 'R', 'S', 1, 0, 2, 0, 4, 0, 1, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0},
         "type 4, id 1 is given twice"},
    };
    for (const Case& c : cases) {
        const auto bad = Write(c.name, c.bytes);
        EXPECT_EQ(Run({good, bad}, said), 1) << c.name;
        EXPECT_NE(said.find("pmrespack: " + bad + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.error), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(table())) << c.name << ": an earlier table is left";
        ASSERT_EQ(Run({good}, said), 0) << said;
    }
    EXPECT_EQ(Run({good, dir_.path() + "/none.res"}, said), 1);
    EXPECT_NE(said.find("none.res: cannot be read"), std::string::npos) << said;
}

// Inputs that are not regular files are refused without reading them, and a file too large to be
// any program's resources without reading it all; every failure is a message, status 1, and no table.
TEST_F(Respack, InputsThatAreNoFilesAreRefused)
{
    const auto good = Write("good.res", Of(pm::test::kModuleFile));
    const std::string fifo = dir_.path() + "/fifo.res", large = dir_.path() + "/large.res";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: it takes no room on the disk.
    std::filesystem::copy_file(good, large);
    std::filesystem::resize_file(large, (std::uintmax_t{256} << 20) + 1);
    struct Case {
        std::string input;
        const char* said;
    };
    const Case cases[] = {
        {dir_.path(), "cannot be read: it is not a file: it is a folder"},
        {"/dev/zero", "cannot be read: it is not a file: it is a character device"},
        {fifo, "cannot be read: it is not a file: it is a FIFO"},
        {large, "cannot be read: it is larger than 268435456 bytes"},
    };
    std::string said;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(Run({good}, said), 0) << said;
        EXPECT_EQ(Run({good, c.input}, said), 1);
        EXPECT_EQ(said, "pmrespack: " + c.input + ": " + c.said + "\n");
        EXPECT_FALSE(std::filesystem::exists(table())) << "the earlier table is removed";
    }
}

// Each menu and dialog template is checked by the loader's own parser, and no type or id is 0; the
// program's own data of other types passes as it is.
TEST_F(Respack, MalformedResourcesStopTheBuild)
{
    const auto good = Write("good.res", Of(pm::test::kProgramFile));
    std::string said;
    ASSERT_EQ(Run({good, Write("extra.res", Of(pm::test::kProgramExtraFile))}, said), 0) << said;

    const Bytes dialog = Of(pm::test::kProgramDialog), menu = Of(pm::test::kProgramMenu);
    auto file = [](std::uint16_t type, std::uint16_t id, Bytes bytes) {
        Bytes f{'P', 'M', 'R', 'S', 1, 0, 1, 0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                static_cast<std::uint8_t>(bytes.size()), static_cast<std::uint8_t>(bytes.size() >> 8), 0, 0};
        for (std::uint8_t b : bytes)
            f.push_back(b);
        return f;
    };
    Bytes dialog_long = dialog, menu_long = menu, dialog_no_class = dialog, menu_cut = menu;
    dialog_long.push_back(0);
    menu_long.push_back(0);
    dialog_no_class[20] = 99;  // the item's predefined class
    menu_cut[8] = 1;           // one item, and none there
    struct Case {
        const char* what;
        Bytes bytes;
        const char* said;
    };
    const Case cases[] = {
        {"a dialog of \"hello\"", Of(pm::test::kHelloDialogFile), "type 4, id 1 is not a valid dialog template: "},
        {"type 99 with id 0", file(99, 0, {1}), "type 99, id 0: no resource has type or id 0"},
        {"type 0", file(0, 7, {}), "type 0, id 7: no resource has type or id 0"},
        {"a dialog of an unknown class", file(RT_DIALOG, 3, dialog_no_class), "names predefined class 99"},
        {"a menu cut short", file(RT_MENU, 3, menu_cut), "type 3, id 3 is not a valid menu template: "},
        {"a dialog with bytes after it", file(RT_DIALOG, 3, dialog_long), "holds 1 bytes after its dialog template of 45"},
        {"a menu with bytes after it", file(RT_MENU, 3, menu_long), "holds 1 bytes after its menu template of 10"},
        {"an empty menu", file(RT_MENU, 3, {}), "type 3, id 3 is not a valid menu template: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bad = Write("bad.res", c.bytes);
        EXPECT_EQ(Run({good, bad}, said), 1);
        EXPECT_EQ(said.rfind("pmrespack: " + bad + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(table()));
        // Tests of the loaders' own refusals embed such files on purpose.
        EXPECT_EQ(Run({good, "--unchecked", bad}, said), 0) << said;
        EXPECT_EQ(Run({"--unchecked", bad, good}, said), 0) << said;
        EXPECT_EQ(Run({bad, "--unchecked", good}, said), 1) << "--unchecked is for the one file after it";
    }
}

// A dialog's WC_MENU item hands its control data to the menu, which parses it when the dialog is
// loaded; the build checks it with the same parser, bounded by what the template holds for the item.
TEST_F(Respack, TheMenuOfADialogsItemIsCheckedAsTheMenuReadsIt)
{
    const auto item_of = [](PSZ cls, std::uint16_t id) {
        pm::templates::DialogItem item;
        item.class_index = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(cls) & 0xFFFF);
        item.id = id;
        item.cx = item.cy = 50;
        return item;
    };
    // A frame holding the menu, itself or inside a button.
    const auto dialog_file = [&](const Bytes& menu_data, bool nested) {
        pm::templates::DialogItem menu = item_of(WC_MENU, 7);
        menu.control_data = menu_data;
        pm::templates::DialogTemplate dialog;
        dialog.root = item_of(WC_FRAME, 1);
        dialog.root.control_data = Bytes{0, 0, 0, 0};
        if (nested) {
            pm::templates::DialogItem button = item_of(WC_BUTTON, 2);
            button.children.push_back(menu);
            dialog.root.children.push_back(button);
        } else {
            dialog.root.children.push_back(menu);
        }
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(pm::templates::WriteDialogTemplate(dialog, bytes, error)) << error;
        Bytes f{'P', 'M', 'R', 'S', 1, 0, 1, 0, 4, 0, 3, 0, static_cast<std::uint8_t>(bytes.size()),
                static_cast<std::uint8_t>(bytes.size() >> 8), 0, 0};
        f.insert(f.end(), bytes.begin(), bytes.end());
        return f;
    };
    const Bytes menu = Of(pm::test::kProgramMenu);
    Bytes menu_cut = menu;
    menu_cut[8] = 1; // one item, and none there
    struct Case {
        const char* what;
        Bytes data;
        const char* said; // nullptr: it passes
    };
    const Case cases[] = {
        {"a menu", menu, nullptr},
        {"ten bytes that claim a megabyte and 65,535 items", {0, 0, 0x10, 0, 0xB5, 0x01, 4, 0, 0xFF, 0xFF},
         "type 4, id 3: the control data of its WC_MENU item 7 is not a valid menu template: "},
        {"a menu cut short", menu_cut, "type 4, id 3: the control data of its WC_MENU item 7 is not a valid menu template: "},
        {"three bytes", {10, 0, 0}, "type 4, id 3: the control data of its WC_MENU item 7 is not a valid menu template: "},
    };
    std::string said;
    for (const Case& c : cases)
        for (const bool nested : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (nested ? ", in a button" : ""));
            const auto file = Write("dialog.res", dialog_file(c.data, nested));
            if (!c.said) {
                EXPECT_EQ(Run({file}, said), 0) << said;
                continue;
            }
            EXPECT_EQ(Run({file}, said), 1);
            EXPECT_EQ(said.rfind("pmrespack: " + file + ": " + c.said, 0), 0u) << said;
            EXPECT_FALSE(std::filesystem::exists(table()));
        }
}

// The table replaces a regular file only; a symbolic link to one is written through, and an input
// is never the table.
TEST_F(Respack, TheTableReplacesOnlyARegularFile)
{
    const auto good = Write("good.res", Of(pm::test::kModuleFile));
    std::string said;
    const std::string fifo = dir_.path() + "/fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Run(fifo, {good}, said), 1);
    EXPECT_EQ(said, "pmrespack: " + fifo + ": it is a FIFO, and only a regular file is replaced\n");
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(Run(dir_.path(), {good}, said), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path()));

    EXPECT_EQ(Run(good, {good}, said), 1);
    EXPECT_EQ(said, "pmrespack: " + good + ": it is also an input\n");
    EXPECT_EQ(Contents(good), Of(pm::test::kModuleFile)) << "the input is left as it was";

    const std::string real = Write("real.bin", {'x'}), link = dir_.path() + "/link.bin";
    std::filesystem::create_symlink(real, link);
    ASSERT_EQ(Run(link, {good}, said), 0) << said;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(real), Of(pm::test::kModuleFile)) << "written through the link";
}

} // namespace
