// pmrc as a program: the two scripts the programs carry compile into their templates byte for
// byte, every error names file:line:column and fails the run, and the resource file holds what
// the script defines.
#include "dialog_template.h"
#include "menu_template.h"
#include "sample_templates.h"
#include "script_compiler.h"

#include <resource_file.h>

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as it is. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a test starts the program on it.
    std::ofstream(path, std::ios::binary) << text;
}

// Reads an unsigned number stored low byte first by going from the highest byte down: 34 12 gives
// 0x1234. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, and at()
// throws when the file is too short.
std::uint32_t Little(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

struct Record {
    std::uint16_t type, id;
    std::vector<std::uint8_t> bytes;
};

// The resource file read back by its layout: "PMRS", version, count, then type, id, size, bytes.
std::vector<Record> ReadResourceFile(const std::string& file)
{
    EXPECT_EQ(file.substr(0, 4), "PMRS");
    EXPECT_EQ(Little(file, 4, 2), 1u) << "version";
    const std::uint32_t count = Little(file, 6, 2);
    std::vector<Record> records;
    // The first record starts after 4 bytes of signature, 2 of version and 2 of count.
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each record has an 8-byte head: type at 0, id at 2 and a 32-bit size at 4. Its contents
        // follow at 8, so a record with 20 bytes of contents moves at forward by 28.
        Record r{static_cast<std::uint16_t>(Little(file, at, 2)), static_cast<std::uint16_t>(Little(file, at + 2, 2)), {}};
        const std::uint32_t size = Little(file, at + 4, 4);
        r.bytes.assign(file.begin() + at + 8, file.begin() + at + 8 + size);
        records.push_back(std::move(r));
        at += 8 + size;
    }
    EXPECT_EQ(at, file.size()) << "nothing follows the last record";
    // The same bytes also go through the library's own parser, so a file passes only if both this
    // reading by hand and the loader accept it.
    std::vector<pm::resources::Resource> loaded;
    std::string error;
    EXPECT_TRUE(pm::resources::ParseResourceFile(
        {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, loaded, error))
        << "the loader takes the file: " << error;
    return records;
}

class Pmrc : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path(testing::TempDir()) / ("pmrc-" + std::to_string(getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program; its exit status, with what it wrote to stderr in errors.
    int Run(const std::string& arguments, std::string& errors)
    {
        const fs::path err = dir_ / "stderr";
        // Bounded, so that a pmrc blocking on its input fails the test rather than hanging it.
        const int status =
            std::system(("timeout 60 " + std::string(PMRC_PROGRAM) + " " + arguments + " 2>" + err.string()).c_str());
        errors = ReadFile(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

TEST_F(Pmrc, ControlProgramScriptGivesDialog256ByteForByte)
{
    std::string errors;
    const fs::path out = dir_ / "velkrin.res";
    ASSERT_EQ(Run(std::string(VELKRIN_RC) + " -o " + out.string(), errors), 0) << errors;
    // A successful run must also be silent, so even a warning on stderr fails the test.
    EXPECT_EQ(errors, "");
    const auto records = ReadResourceFile(ReadFile(out));
    // An ASSERT, because the lines below index records[0] and must not run on an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, RT_DIALOG);
    EXPECT_EQ(records[0].id, 256);
    EXPECT_EQ(records[0].bytes, pm::templates::samples::ControlDialog());
}

TEST_F(Pmrc, ViewerScriptGivesMenu1ByteForByte)
{
    std::string errors;
    const fs::path out = dir_ / "kardo.res";
    ASSERT_EQ(Run(std::string(KARDO_RC) + " -o " + out.string(), errors), 0) << errors;
    const auto records = ReadResourceFile(ReadFile(out));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, RT_MENU);
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(records[0].bytes, pm::templates::samples::ViewerMenu());
}

TEST_F(Pmrc, ScriptErrorsNameFileLineAndColumnAndFailTheRun)
{
    struct Case {
        const char* what;
        const char* script;
        const char* header;  // written as ids.h beside the script when not null
        const char* where;   // file:line:column, the file being "s.rc" or "ids.h"
        const char* message;
    };
    const Case cases[] = {
        {"string not closed", "MENU 1\nBEGIN\n    MENUITEM \"~Open, 2\nEND\n", nullptr, "s.rc:3:14", "not closed"},
        {"name not defined", "MENU 1\nBEGIN\n    MENUITEM \"~Open\", IDM_OPEN\nEND\n", nullptr, "s.rc:3:23",
         "IDM_OPEN is not defined"},
        {"comma missing", "MENU 1\nBEGIN\n    MENUITEM \"~Open\" 2\nEND\n", nullptr, "s.rc:3:22", "Expected ','"},
        {"END missing", "MENU 1\nBEGIN\n    MENUITEM \"~Open\", 2\n", nullptr, "s.rc:4:1",
         "ends inside the block opened at "},
        {"resource id out of range", "MENU 70000\nBEGIN\nEND\n", nullptr, "s.rc:1:6", "between 1 and 65535"},
        {"coordinate out of range",
         "DLGTEMPLATE 5\nBEGIN\n  DIALOG \"\", 1, 40000, 0, 10, 10\nEND\n", nullptr, "s.rc:3:17", "x must lie between"},
        {"not a class", "DLGTEMPLATE 5 {\n  DIALOG \"\", 1, 0, 0, 9, 9 {\n    CONTROL \"a\", 2, 0, 0, 5, 5, 12\n  }\n}\n",
         nullptr, "s.rc:3:33", "A class is a name in quotes"},
        {"a class that is not made",
         "DLGTEMPLATE 5 {\n  DIALOG \"\", 1, 0, 0, 9, 9 {\n    CONTROL \"a\", 2, 0, 0, 5, 5, WC_STATIC\n  }\n}\n",
         nullptr, "s.rc:3:33", "Predefined class 5 (WC_STATIC) is not made by this system"},
        {"two top windows", "DLGTEMPLATE 5 {\n  DIALOG \"\", 1, 0, 0, 9, 9\n  FRAME \"\", 2, 0, 0, 9, 9\n}\n",
         nullptr, "s.rc:3:3", "this is a second one"},
        {"bad directive in a header", "#include \"ids.h\"\nMENU 1 { }\n", "#define A 1\n#bogus\n", "ids.h:2:2",
         "#bogus is not a directive"},
        {"header not found", "MENU 1 { }\n#include \"nothere.h\"\n", nullptr, "s.rc:2:10", "Cannot find the header"},
        {"unknown escape", "MENU 1 {\n  MENUITEM \"a\\qb\", 1\n}\n", nullptr, "s.rc:2:14", "\\q is not an escape"},
        {"character outside the code page", "CODEPAGE 437\nMENU 1 {\n  MENUITEM \"x\xE2\x82\xAC\", 1\n}\n", nullptr,
         "s.rc:3:14", "no place in code page 437"},
        {"resource defined twice", "MENU 1 { }\nMENU 1 { }\n", nullptr, "s.rc:2:1", "defined twice; first at "},
        {"conditional without #endif", "MENU 1 { }\n#ifdef FCF_MENU\n", nullptr, "s.rc:2:1", "no #endif"},
        {"statement unknown", "ACCELTABLE 1 { }\n", nullptr, "s.rc:1:1", "Expected DLGTEMPLATE, MENU or CODEPAGE"},
        {"submenu style on a MENUITEM", "MENU 1 {\n  MENUITEM \"a\", 1, MIS_TEXT | MIS_SUBMENU\n}\n", nullptr,
         "s.rc:2:20", "use SUBMENU"},
        {"control data on a frame", "DLGTEMPLATE 5 {\n  DIALOG \"\", 1, 0, 0, 9, 9 {\n    CTLDATA 1\n  }\n}\n", nullptr,
         "s.rc:3:5", "frame creation flags"},
        {"comment not closed", "MENU 1 { }\n  /* to the end\n", nullptr, "s.rc:2:3", "not closed with */"},
        {"name defined twice", "#define A 1\n#define A 2\n", nullptr, "s.rc:2:9", "defined again with another value"},
        {"character outside the syntax", "MENU 1 { } ;\n", nullptr, "s.rc:1:12", "CODEPAGE here, not ';'"},
        {"number too large", "MENU 0x100000000 { }\n", nullptr, "s.rc:1:6", "does not fit in 32 bits"},
        {"text where an id belongs", "MENU 1 {\n  MENUITEM \"a\", \"b\"\n}\n", nullptr, "s.rc:2:17",
         "Expected a number here, not a string"},
        {"empty dialog template", "DLGTEMPLATE 3 { }\n", nullptr, "s.rc:1:1", "holds no window"},
        {"line ends CR only", "MENU 1\r{\r  MENUITEM \"a\" 2\r}\r", nullptr, "s.rc:3:16", "Expected ','"},
        {"line ends CR LF", "MENU 1\r\n{\r\n  MENUITEM \"a\" 2\r\n}\r\n", nullptr, "s.rc:3:16", "Expected ','"},
        {"string ends at a CR", "MENU 1 {\r  MENUITEM \"a, 2\r}\r", nullptr, "s.rc:2:12", "not closed"},
        {"an error before a fault at the end", "MENU 1 {\n,\n" "}\n\x01", nullptr, "s.rc:2:1", "Expected"},
        {"header not a file", "MENU 1 { }\n#include \"/dev/zero\"\n", nullptr, "s.rc:2:10",
         "The header /dev/zero is not a file: it is a character device"},
        {"menu nested too deep",
         "MENU 1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n"
         "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n" "SUBMENU \"a\",1 {\n",
         nullptr, "s.rc:33:1", "at most 32 levels"},
    };
    // Nesting without end, made up: 65 parentheses, and 33 windows each inside the one before.
    std::string parentheses = "MENU " + std::string(65, '(') + "1" + std::string(65, ')') + " { }\n";
    std::string windows = "DLGTEMPLATE 1 {\n";
    for (int i = 0; i < 33; ++i)
        windows += "WINDOW \"\", 1, 0, 0, 1, 1, \"C\" {\n";
    // 41 short lines whose last name stands for 2^40 tokens, and 300 names each defined as the next.
    std::string doubling = "#define A0 1\n";
    for (int i = 1; i <= 40; ++i)
        doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + "\n";
    doubling += "DLGTEMPLATE A40 { }\n";
    std::string chain;
    for (int i = 0; i < 300; ++i)
        chain += "#define N" + std::to_string(i) + " " + (i < 299 ? "N" + std::to_string(i + 1) : "1") + "\n";
    chain += "MENU N0 { }\n";
    // Resources that grow past what a resource holds stop where they pass it, not once built: 128
    // control data strings of 1,000 bytes from four lines of definitions, and 79 menu items as long.
    const std::string kilo = "\"" + std::string(1000, 'x') + "\"";
    const std::string control_data = "#define T " + kilo +
                                     "\n#define T4 T, T, T, T\n#define T16 T4, T4, T4, T4\n#define T64 T16, T16, T16, T16\n"
                                     "DLGTEMPLATE 1 {\n  DIALOG \"\", 1, 0, 0, 9, 9 {\n    CONTROL \"\", 2, 0, 0, 1, 1, \"C\" {\n"
                                     "      CTLDATA T64, T64\n    }\n  }\n}\n";
    std::string long_menu = "MENU 1 {\n";
    for (int i = 1; i < 80; ++i)
        long_menu += "  MENUITEM " + kilo + ", " + std::to_string(i) + "\n";
    long_menu += "}\n";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"dialog template past 65535 bytes", control_data.c_str(), nullptr, "s.rc:8:20",
                   "The dialog template grows past 65535 bytes here"});
    all.push_back({"menu past 65535 bytes", long_menu.c_str(), nullptr, "s.rc:67:12", "The menu grows past 65535 bytes here"});
    all.push_back({"expression nested too deep", parentheses.c_str(), nullptr, "s.rc:1:70", "nest more than 64"});
    all.push_back({"windows nested too deep", windows.c_str(), nullptr, "s.rc:34:1", "nest more than 32"});
    all.push_back({"defined names doubling", doubling.c_str(), nullptr, "s.rc:42:13", "expand to more than 262144 tokens"});
    const std::string long_header = "#include \"" + std::string(300, 'h') + ".h\"\n";
    all.push_back({"header name too long for the system", long_header.c_str(), nullptr, "s.rc:1:10",
                   "Cannot find the header hhh"});
    all.push_back({"defined names chained too deep", chain.c_str(), nullptr, "s.rc:301:6", "more than 256 deep"});
    // Headers h1.h ... h25.h that each include the next twice, the last giving the script a token:
    // 2^25 readings, ended at the #include that goes over the bound.
    std::string fan_out = "MENU 1 {\n  MENUITEM \"a\", 0\n#include \"h1.h\"\n}\n";
    for (int i = 1; i <= 25; ++i) {
        const std::string next = i < 25 ? "#include \"h" + std::to_string(i + 1) + ".h\"\n" : std::string("+1\n");
        WriteFile(dir_ / ("h" + std::to_string(i) + ".h"), next + next);
    }
    all.push_back({"headers read over and over", fan_out.c_str(), nullptr, "h20.h:1:10", "read more than 10000 times"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / "s.rc", c.script);
        fs::remove(dir_ / "ids.h");
        if (c.header)
            WriteFile(dir_ / "ids.h", c.header);
        const fs::path out = dir_ / "s.res";
        fs::remove(out);
        std::string errors;
        EXPECT_EQ(Run((dir_ / "s.rc").string() + " -o " + out.string(), errors), 1);
        const std::string expected = (dir_ / c.where).string() + ": ";
        EXPECT_EQ(errors.rfind(expected, 0), 0u) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line: " << errors;
        EXPECT_FALSE(fs::exists(out)) << "no resource file after an error";
    }
}

TEST_F(Pmrc, CommandLineMistakesAreUsageErrors)
{
    std::string errors;
    EXPECT_EQ(Run(std::string(KARDO_RC), errors), 2) << "no -o";
    EXPECT_NE(errors.find("output"), std::string::npos) << errors;
    EXPECT_EQ(Run("-o " + (dir_ / "x.res").string(), errors), 2) << "no script";
    EXPECT_EQ(Run((dir_ / "missing.rc").string() + " -o " + (dir_ / "x.res").string(), errors), 1);
    EXPECT_NE(errors.find("Cannot read " + (dir_ / "missing.rc").string()), std::string::npos) << errors;
    EXPECT_EQ(Run(dir_.string() + " -o " + (dir_ / "x.res").string(), errors), 1) << "a folder as the script";
    EXPECT_NE(errors.find("it is not a file"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir_ / "x.res"));

    // A FIFO as the script is refused at once, as an included one is.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.rc").c_str(), 0600), 0);
    EXPECT_EQ(Run((dir_ / "fifo.rc").string() + " -o " + (dir_ / "x.res").string(), errors), 1) << "a FIFO as the script";
    EXPECT_NE(errors.find("fifo.rc: it is not a file: it is a FIFO"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir_ / "x.res"));

    // The depfile would overwrite the resource file: refused before anything is written.
    const fs::path same = dir_ / "same";
    WriteFile(same, "earlier");
    EXPECT_EQ(Run(std::string(KARDO_RC) + " -o " + same.string() + " --depfile " + (dir_ / "." / "same").string(), errors), 2);
    EXPECT_NE(errors.find("names the output itself"), std::string::npos) << errors;
    EXPECT_EQ(ReadFile(same), "earlier");
}

// Whatever line ends a script has, it means the same; the platform's own text ends lines with CR.
TEST_F(Pmrc, CrLfAndCrLfEachEndALine)
{
    for (const char* end : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        std::string script = "// a comment\n#define IDM_A 5 // its id\nMENU 1\n{\n  MENUITEM \"a\", IDM_A\n}\n";
        std::string with;
        for (char c : script)
            with += c == '\n' ? std::string(end) : std::string(1, c);
        WriteFile(dir_ / "s.rc", with);
        std::string errors;
        const fs::path out = dir_ / "s.res";
        ASSERT_EQ(Run((dir_ / "s.rc").string() + " -o " + out.string(), errors), 0) << errors;
        const auto records = ReadResourceFile(ReadFile(out));
        ASSERT_EQ(records.size(), 1u);
        pm::templates::MenuTemplate menu;
        std::string error;
        ASSERT_TRUE(pm::templates::ParseMenuTemplate(records[0].bytes, menu, error)) << error;
        ASSERT_EQ(menu.items.size(), 1u);
        EXPECT_EQ(menu.items[0].text, "a");
        EXPECT_EQ(menu.items[0].id, 5);
    }
}

// Headers that each include the next twice, 25 deep, giving nothing but definitions: each is read
// again only under definitions it has not been read under, so the script compiles at once.
TEST_F(Pmrc, AHeaderIsNotReadAgainUnderTheSameDefinitions)
{
    for (int i = 1; i <= 25; ++i) {
        const std::string next = i < 25 ? "#include \"h" + std::to_string(i + 1) + ".h\"\n" : std::string();
        WriteFile(dir_ / ("h" + std::to_string(i) + ".h"),
                  "#define H" + std::to_string(i) + " " + std::to_string(i) + "\n" + next + next);
    }
    // Read again under other definitions, a header gives what they make of it.
    // Read again under the same definitions, it gives them again.
    WriteFile(dir_ / "pick.h", "#ifdef FIRST\n#define PICKED 1\n#else\n#define PICKED 2\n#endif\n");
    WriteFile(dir_ / "s.rc", "#include \"h1.h\"\n#include \"h1.h\"\nMENU H25 {\n"
                             "#include \"pick.h\"\n  MENUITEM \"a\", PICKED\n#undef PICKED\n"
                             "#include \"pick.h\"\n  MENUITEM \"b\", PICKED\n#undef PICKED\n#define FIRST\n"
                             "#include \"pick.h\"\n  MENUITEM \"c\", PICKED\n}\n");
    std::string errors;
    const fs::path out = dir_ / "s.res";
    ASSERT_EQ(Run((dir_ / "s.rc").string() + " -o " + out.string(), errors), 0) << errors;
    const auto records = ReadResourceFile(ReadFile(out));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 25);
    pm::templates::MenuTemplate menu;
    std::string error;
    ASSERT_TRUE(pm::templates::ParseMenuTemplate(records[0].bytes, menu, error)) << error;
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].id, 2);
    EXPECT_EQ(menu.items[1].id, 2);
    EXPECT_EQ(menu.items[2].id, 1);
}

// -o and --depfile replace regular files only; a symbolic link to one is written through.
TEST_F(Pmrc, OutputsReplaceOnlyRegularFiles)
{
    const std::string script = std::string(KARDO_RC) + " -o ";
    std::string errors;

    const fs::path fifo = dir_ / "fifo.res";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.res");
    fs::create_symlink(dir_ / "nothing", dir_ / "dangling.res");
    struct Case {
        fs::path out;
        const char* said;
    };
    std::vector<Case> cases = {
        {fifo, "it is not a file: it is a FIFO"},
        {dir_ / "folder.res", "it is not a file: it is a folder"},
        {dir_ / "dangling.res", "it is a symbolic link to nothing"},
    };
    // A device node can be made only by root; made, it must stay one.
    const fs::path device = dir_ / "null.res";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({device, "it is not a file: it is a character device"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out.string());
        const auto type = fs::symlink_status(c.out).type();
        EXPECT_EQ(Run(script + c.out.string(), errors), 1);
        EXPECT_NE(errors.find("Cannot write " + c.out.string() + ": " + c.said), std::string::npos) << errors;
        EXPECT_EQ(fs::symlink_status(c.out).type(), type) << "left as it was";
        EXPECT_EQ(Run(script + (dir_ / "ok.res").string() + " --depfile " + c.out.string(), errors), 1);
        EXPECT_NE(errors.find("Cannot write " + c.out.string() + ": " + c.said), std::string::npos) << errors;
        EXPECT_EQ(fs::symlink_status(c.out).type(), type) << "left as it was";
    }

    const fs::path file = dir_ / "real.res", link = dir_ / "link.res";
    WriteFile(file, "earlier");
    fs::create_symlink(file, link);
    ASSERT_EQ(Run(script + link.string(), errors), 0) << errors;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
    EXPECT_EQ(ReadResourceFile(ReadFile(file)).size(), 1u) << "the file it names is written";
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir_))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<fs::path> expected{"dangling.res", "fifo.res", "folder.res", "link.res", "real.res", "stderr"};
    if (cases.size() == 4)
        expected.insert(expected.begin() + 4, "null.res");
    EXPECT_EQ(left, expected) << "nothing else is written, and no temporary file is left";
}

// One script using the rest of the syntax, read back through the template parsers.
TEST_F(Pmrc, TheWholeSyntaxLandsInTheTemplates)
{
    fs::create_directories(dir_ / "inc");
    // The script includes this header twice, once through the include folder and once by a path
    // relative to itself, so the guard is what keeps the second pass from defining anything.
    // IDM_TWO comes to 11.
    WriteFile(dir_ / "inc" / "ids.h",
              "// ids for the test\n#ifndef IDS_H\n#define IDS_H\n#define IDM_ONE 10\n#define IDM_TWO (IDM_ONE + 1)\n"
              "#define BASE_STYLE WS_VISIBLE | WS_TABSTOP\n#endif\n");
    WriteFile(dir_ / "s.rc", R"(#include <ids.h>
#include "inc/ids.h"
#ifdef IDM_ONE
#define PICKED 1
#else
#define PICKED 2
#endif
#ifndef WS_VISIBLE
#error the platform's names are predefined
#endif
codepage 850
menu 7 preload
{
    submenu "~Édit", 0, MIS_TEXT, MIA_CHECKED
    {
        MENUITEM "~One\tCtrl+1", IDM_ONE, MIS_TEXT, MIA_DISABLED | MIA_CHECKED
        MENUITEM SEPARATOR
        MENUITEM "Tw\x6F \"2\"\\", IDM_TWO
    }
    MENUITEM "Three", 3 + PICKED - 1
}
CODEPAGE 437
DLGTEMPLATE 9
BEGIN
    FRAME 7, 1, -4, 0x10, 100, (3 + 4) | 8, WS_VISIBLE, FCF_STANDARD & ~FCF_MENU
    BEGIN
        PRESPARAMS PP_BACKGROUNDCOLOR, 0x00C0C0C0
        CONTROL "OK", 2, 1, 2, 3, 4, WC_BUTTON, BASE_STYLE | BS_PUSHBUTTON | BS_DEFAULT
        BEGIN
            CTLDATA 0x1234, -1, "ab"
            PRESPARAMS 15, "8.Helv", 5
        END
        WINDOW "", FID_CLIENT, 0, 0, 100, 15, "Client", ~0
    END
END
)");
    pm::rc::CompiledScript compiled;
    try {
        // Calls the compiler in this process, since the test needs its list of files as well as
        // the resources. An error arrives as an exception, and FAIL() leaves the test before the
        // empty result is looked at.
        compiled = pm::rc::CompileScript((dir_ / "s.rc").string(), {(dir_ / "inc").string()});
    } catch (const pm::rc::CompileError& e) {
        FAIL() << e.what();
    }
    // The script comes first, and the header is listed once although it is included twice.
    EXPECT_EQ(compiled.files, (std::vector<std::string>{(dir_ / "s.rc").string(), (dir_ / "inc" / "ids.h").string()}));
    // The resources keep the order of the script: the menu is first, the dialog second.
    ASSERT_EQ(compiled.resources.size(), 2u);

    using namespace pm::templates;
    EXPECT_EQ(compiled.resources[0].type, RT_MENU);
    EXPECT_EQ(compiled.resources[0].id, 7);
    MenuTemplate menu;
    std::string error;
    ASSERT_TRUE(ParseMenuTemplate(compiled.resources[0].bytes, menu, error)) << error;
    // The script gives only MIS_TEXT; the SUBMENU statement adds MIS_SUBMENU. The literal is split
    // after \x90 because the d of "dit" is a hex digit and would otherwise be read as part of the
    // escape.
    MenuItem edit{.style = MIS_TEXT | MIS_SUBMENU, .attributes = MIA_CHECKED, .text = "~\x90" "dit",
                  .submenu_codepage = 850};  // É in code page 850
    // A separator has only its style, with no text, id or attributes. The last item names no style
    // and gets MIS_TEXT; its \x6F is an o, which makes the text Two.
    edit.submenu = {
        MenuItem{.style = MIS_TEXT, .attributes = MIA_DISABLED | MIA_CHECKED, .id = 10, .text = "~One\tCtrl+1"},
        MenuItem{.style = MIS_SEPARATOR},
        MenuItem{.style = MIS_TEXT, .id = 11, .text = "Two \"2\"\\"},
    };
    // IDM_ONE is defined, so PICKED is 1 and the id 3 + PICKED - 1 is 3. The menu keeps code page
    // 850 because the switch to 437 comes after it in the script.
    EXPECT_EQ(menu, (MenuTemplate{.codepage = 850, .items = {edit, MenuItem{.style = MIS_TEXT, .id = 3, .text = "Three"}}}));

    EXPECT_EQ(compiled.resources[1].type, RT_DIALOG);
    EXPECT_EQ(compiled.resources[1].id, 9);
    DialogTemplate dialog;
    ASSERT_TRUE(ParseDialogTemplate(compiled.resources[1].bytes, dialog, error)) << error;
    DialogTemplate expected;
    expected.codepage = 437;
    // A reference into expected, so filling frame fills the tree compared at the end. Fields not
    // set here keep their defaults and are compared too.
    DialogItem& frame = expected.root;
    frame.class_index = 1;
    // FRAME was given the number 7 instead of a string, so the value belongs in text_number and
    // text stays empty.
    frame.text_number = 7;
    frame.id = 1;
    frame.x = -4;
    frame.y = 16;
    frame.cx = 100;
    // The height (3 + 4) | 8 is 7 | 8, which is 15.
    frame.cy = 15;
    frame.style = WS_VISIBLE;
    // The last argument of FRAME lands here as 32 bits, low byte first: 0x0000CC3B.
    frame.control_data = std::vector<std::uint8_t>{0x3B, 0xCC, 0, 0};  // FCF_STANDARD without FCF_MENU
    frame.pres_params = std::vector<PresParam>{{PP_BACKGROUNDCOLOR, {0xC0, 0xC0, 0xC0, 0}}};
    DialogItem ok;
    ok.class_index = 3;
    ok.text = "OK";
    ok.id = 2;
    ok.x = 1, ok.y = 2, ok.cx = 3, ok.cy = 4;
    ok.style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT;
    // The numbers in CTLDATA take 16 bits here, so 0x1234 gives 34 12 and -1 gives FF FF. The
    // string follows with a closing zero byte.
    ok.control_data = std::vector<std::uint8_t>{0x34, 0x12, 0xFF, 0xFF, 'a', 'b', 0};
    // In PRESPARAMS the number 5 takes 32 bits, unlike the numbers in CTLDATA, and the string
    // again ends with a zero byte.
    ok.pres_params = std::vector<PresParam>{{15, {'8', '.', 'H', 'e', 'l', 'v', 0, 5, 0, 0, 0}}};
    DialogItem client;
    client.class_name = "Client";
    client.id = FID_CLIENT;
    client.cx = 100, client.cy = 15;
    // The style ~0 sets all 32 bits.
    client.style = 0xFFFFFFFF;
    // WINDOW was given no creation flags, yet it still carries control data: 32 bits of zero.
    client.control_data = std::vector<std::uint8_t>{0, 0, 0, 0};
    // Copies both items, so they must be complete by now. Their order is that of the script.
    frame.children = {ok, client};
    EXPECT_EQ(dialog, expected);
}

// Checks the make rule the compiler writes for a build: the output, a colon, then the script and
// the header it read, on one line.
TEST_F(Pmrc, DepfileListsTheScriptAndItsHeaders)
{
    // The space is in the folder of the header, which is named only inside the script, so it never
    // reaches the shell command that Run builds.
    fs::create_directories(dir_ / "my dir");
    WriteFile(dir_ / "my dir" / "ids.h", "#define ONE 1\n");
    WriteFile(dir_ / "s.rc", "#include \"my dir/ids.h\"\nMENU ONE { }\n");
    std::string errors;
    const fs::path out = dir_ / "s.res", dep = dir_ / "s.d";
    ASSERT_EQ(Run((dir_ / "s.rc").string() + " -o " + out.string() + " --depfile " + dep.string(), errors), 0) << errors;
    auto quoted = [](std::string p) {
        std::string q;
        for (char c : p)
            q += c == ' ' ? std::string("\\ ") : std::string(1, c);
        return q;
    };
    // Compares the whole file, so order, separators and the closing newline all count.
    EXPECT_EQ(ReadFile(dep), quoted(out.string()) + ": " + quoted((dir_ / "s.rc").string()) + " " +
                                 quoted((dir_ / "my dir" / "ids.h").string()) + "\n");
}

} // namespace
