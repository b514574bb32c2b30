// pmrespack as the build runs it: each file and each template checked, the files joined in order,
// and what cannot be an input or an output refused with the file's name.
#include "dialog_template.h"
#include "hand_made.h"
#include "test_process.h"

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

using pm::test::Bytes;
using pm::test::Of;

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
