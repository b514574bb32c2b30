// The demo of the whole system, headless, on this build: scripts/demo.sh must end with status 0
// (F5 started the shipped program, the file was loaded and asked about, both programs ended with
// 0), and its screenshot must show what it says: kardo's window with the lines of the sample file
// in its edit field, and velkrin's window with its check box, each where the desktop has it.
#include "tab_fields.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pm::test::Fields;

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0; // on the screen, y growing upward as the desktop counts
    bool Overlaps(const Rect& o) const { return x < o.x + o.cx && o.x < x + cx && y < o.y + o.cy && o.y < y + cy; }
    bool Contains(int px, int py) const { return px >= x && px < x + cx && py >= y && py < y + cy; }
};

// What the demo wrote beside its screenshot: `pmctl windows`, then a `pmctl tree` per window, each
// tree after a line "tree TITLE". Top-level windows by title; their descendants by the title and
// the ids on their way ("kardo/32776/100"), on the screen.
std::map<std::string, Rect> ReadLayout(const std::string& path)
{
    std::map<std::string, Rect> rects;
    std::ifstream in(path);
    std::string line, title;
    std::vector<std::pair<std::string, Rect>> path_to; // the ancestors of the next node, by depth
    bool in_tree = false;
    while (std::getline(in, line)) {
        if (line.rfind("tree ", 0) == 0) {
            title = line.substr(5);
            in_tree = true;
            path_to.clear();
            continue;
        }
        const std::size_t depth = line.find_first_not_of(' ') / 2;
        const auto f = Fields(line.substr(depth * 2));
        if (!in_tree || f.size() < 8)
            continue;
        path_to.resize(depth);
        Rect r{std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])};
        std::string name = title;
        if (depth > 0) {
            r.x += path_to.back().second.x;
            r.y += path_to.back().second.y;
            name = path_to.back().first + "/" + f[2];
        }
        rects[name] = r;
        path_to.emplace_back(name, r);
    }
    return rects;
}

class Screenshot {
public:
    explicit Screenshot(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Screenshot() { cairo_surface_destroy(surface_); }
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    // The colour at x, y, y growing upward from the screen's bottom row.
    unsigned At(int x, int y) const
    {
        const unsigned char* row = cairo_image_surface_get_data(surface_) +
                                   static_cast<std::size_t>(height() - 1 - y) * cairo_image_surface_get_stride(surface_);
        std::uint32_t pixel;
        std::memcpy(&pixel, row + x * 4, 4);
        return pixel & 0xFFFFFF;
    }
    static bool Ink(unsigned c) { return ((c >> 16) & 0xFF) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80; }
    // Dark pixels in the rows [top - rows, top) of x0..x1, counting rows down from top.
    int InkBelow(int x0, int x1, int top, int rows) const
    {
        int n = 0;
        for (int y = top - 1; y >= top - rows; --y)
            for (int x = x0; x < x1; ++x)
                n += Ink(At(x, y));
        return n;
    }

private:
    cairo_surface_t* surface_;
};

std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {}), line;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find("\r\n", at);
        lines.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? all.size() : end + 2;
    }
    return lines;
}

TEST(Demo, Headless)
{
    // Named by the process, so that runs side by side do not share them.
    const std::string out = ::testing::TempDir() + "demo-" + std::to_string(::getpid()) + ".png";
    const std::string layout = ::testing::TempDir() + "demo-layout-" + std::to_string(::getpid()) + ".txt";
    std::remove(out.c_str());
    std::remove(layout.c_str());
    const std::string command = "env -u DISPLAY PM_DEMO_HEADLESS=1 PM_DEMO_OUT='" + out + "' PM_DEMO_LAYOUT='" + layout +
                                "' '" PM_TEST_SOURCE_DIR "/scripts/demo.sh' '" PM_TEST_BUILD_DIR "' 2>&1";
    FILE* demo = ::popen(command.c_str(), "r");
    ASSERT_NE(demo, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, demo)) > 0;)
        said.append(buffer, n);
    ASSERT_EQ(::pclose(demo), 0) << said;

    Screenshot shot(out);
    ASSERT_TRUE(shot.ok()) << "no screenshot at " << out;
    const auto rects = ReadLayout(layout);
    for (const char* name : {"kardo", "kardo/32776/100", "kardo/32776/100/32775", "kardo/32776/100/32774",
                             "Generic Hook", "Generic Hook/32776/257"})
        ASSERT_TRUE(rects.count(name)) << name << " is not in the layout";
    const Rect kardo = rects.at("kardo"), velkrin = rects.at("Generic Hook");
    const Rect screen{0, 0, shot.width(), shot.height()};
    for (const Rect& r : {kardo, velkrin})
        ASSERT_TRUE(screen.Contains(r.x, r.y) && screen.Contains(r.x + r.cx - 1, r.y + r.cy - 1));
    ASSERT_FALSE(kardo.Overlaps(velkrin)) << "the demo places the two windows apart";

    // Both windows are on the screen where the desktop has them: hardly a pixel of either shows
    // the desktop's own colour, taken from a corner that no window covers.
    const int corner_x = shot.width() - 1, corner_y = 0;
    ASSERT_FALSE(kardo.Contains(corner_x, corner_y) || velkrin.Contains(corner_x, corner_y));
    const unsigned desktop_colour = shot.At(corner_x, corner_y);
    for (const auto& [name, r] : {std::pair{"kardo", kardo}, std::pair{"Generic Hook", velkrin}}) {
        long background = 0;
        for (int y = r.y; y < r.y + r.cy; ++y)
            for (int x = r.x; x < r.x + r.cx; ++x)
                background += shot.At(x, y) == desktop_colour;
        EXPECT_LT(background * 100, static_cast<long>(r.cx) * r.cy) << name << " does not show";
    }

    // kardo's edit field shows the file's lines: within its text area (inside the border, left of
    // the vertical bar, above the horizontal one), each line of the system font's 15 pixels holds
    // text exactly where the file's line has some. The first line is not empty, so its ink marks
    // the top of the first line. The cursor (one narrow bar) is far below the ink of any text.
    const std::vector<std::string> lines = FileLines(PM_TEST_SOURCE_DIR "/scripts/demo/kardo");
    ASSERT_FALSE(lines.empty());
    ASSERT_FALSE(lines[0].empty());
    const Rect mle = rects.at("kardo/32776/100"), vbar = rects.at("kardo/32776/100/32774"),
               hbar = rects.at("kardo/32776/100/32775");
    const int x0 = mle.x + 1, x1 = vbar.x, top = mle.y + mle.cy - 1, bottom = hbar.y + hbar.cy;
    int first_ink = -1;
    for (int y = top - 1; y >= bottom && first_ink < 0; --y)
        if (shot.InkBelow(x0, x1, y + 1, 1) >= 3)
            first_ink = y;
    ASSERT_GE(first_ink, 0) << "the edit field shows no text";
    constexpr int kLineHeight = 15, kTextInk = 60;
    const int line_top = first_ink + 3; // above the tallest glyph of the line
    std::vector<bool> expected, shown;
    for (std::size_t i = 0; i < lines.size() && line_top - kLineHeight * static_cast<int>(i + 1) >= bottom; ++i) {
        expected.push_back(!lines[i].empty());
        shown.push_back(shot.InkBelow(x0, x1, line_top - kLineHeight * static_cast<int>(i), kLineHeight) >= kTextInk);
    }
    EXPECT_EQ(shown, expected) << "the lines of the edit field with text, against the file's";
    EXPECT_LT(shot.InkBelow(x0, x1, line_top - kLineHeight * static_cast<int>(expected.size()),
                            line_top - kLineHeight * static_cast<int>(expected.size()) - bottom),
              kTextInk)
        << "text below the file's lines";

    // velkrin's check box shows its mark and its text.
    const Rect box = rects.at("Generic Hook/32776/257");
    EXPECT_GE(shot.InkBelow(box.x, box.x + box.cx, box.y + box.cy, box.cy), 2 * kTextInk)
        << "velkrin's check box shows nothing";
}

} // namespace
