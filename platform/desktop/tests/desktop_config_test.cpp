// Whether the automatic desktop is seamless: the environment variable wins, then the settings file;
// what is wrong with either is said and that source is ignored.
#include "desktop_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pm::desktop {
namespace {

struct SettingCase {
    const char* name;
    const char* env;  // null: unset
    const char* file; // null: no file; "/": a folder where the file would be
    bool seamless;
    std::vector<std::string> complaints; // each a part of one complaint, in order
};

const SettingCase kSettingCases[] = {
    {"nothing set", nullptr, nullptr, false, {}},
    {"the file says yes", nullptr, "# the desktop\n\n  seamless = yes  \n", true, {}},
    {"the file says no without spaces", nullptr, "seamless=no\n", false, {}},
    {"the file's last line wins", nullptr, "seamless = on\nseamless = off", false, {}},
    {"the variable wins over the file", "0", "seamless = yes\n", false, {}},
    {"the variable alone, in any case", "ON", nullptr, true, {}},
    {"an empty variable is unset", "", "seamless = yes\n", true, {}},
    {"a variable of no value is said and the file decides", "maybe", "seamless = yes\n", true,
     {"PM_SEAMLESS must be 1, yes, on or 0, no, off, not 'maybe'"}},
    {"a value the setting cannot take makes the file ignored", nullptr, "seamless = perhaps\n", false,
     {"pmdesk.conf:1: seamless must be yes or no, not 'perhaps'; the file is ignored"}},
    {"a line that is no setting makes the whole file ignored", nullptr, "seamless = yes\nwhat is this\n", false,
     {"pmdesk.conf:2: not a setting"}},
    {"a setting of no name makes the file ignored", nullptr, "= yes\n", false, {"pmdesk.conf:1: not a setting"}},
    {"an unknown setting is said and the others count", nullptr, "colour = blue\nseamless = yes\n", true,
     {"pmdesk.conf:1: no setting 'colour'; the line is ignored"}},
    {"a folder in the file's place is said", nullptr, "/", false, {"pmdesk.conf: cannot be read"}},
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class Setting : public testing::TestWithParam<SettingCase> {};

TEST_P(Setting, Source)
{
    const SettingCase& c = GetParam();
    char dir_template[] = "/tmp/pmdesk-conf-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, path = dir + "/pmdesk.conf";
    if (c.file && std::string(c.file) == "/")
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    else if (c.file)
        std::ofstream(path) << c.file;
    std::vector<std::string> complaints;
    EXPECT_EQ(AutoSeamless(c.env, path, complaints), c.seamless);
    ASSERT_EQ(complaints.size(), c.complaints.size()) << (complaints.empty() ? "" : complaints[0]);
    for (std::size_t i = 0; i < complaints.size(); ++i)
        EXPECT_NE(complaints[i].find(c.complaints[i]), std::string::npos) << complaints[i];
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(AutoSeamless, Setting, testing::ValuesIn(kSettingCases));

TEST(AutoSeamless, TheFileIsUnderTheConfigFolderOfTheBaseDirectories)
{
    EXPECT_EQ(DesktopConfigPath("/x/config", "/home/u"), "/x/config/pm/pmdesk.conf");
    EXPECT_EQ(DesktopConfigPath("relative", "/home/u"), "/home/u/.config/pm/pmdesk.conf");
    EXPECT_EQ(DesktopConfigPath(nullptr, "/home/u"), "/home/u/.config/pm/pmdesk.conf");
    EXPECT_EQ(DesktopConfigPath(nullptr, nullptr), "");
    std::vector<std::string> complaints;
    EXPECT_FALSE(AutoSeamless(nullptr, "", complaints));
    EXPECT_TRUE(complaints.empty());
}

} // namespace
} // namespace pm::desktop
