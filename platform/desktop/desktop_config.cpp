#include "desktop_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace pm::desktop {
namespace {

// A settings file is a few lines: one far larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string Trim(const std::string& s)
{
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(s.begin(), s.end(), space);
    auto end = std::find_if_not(s.rbegin(), s.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

// The file's seamless setting: nullopt when it has none or is ignored (said in complaints).
std::optional<bool> ReadFile(const std::string& path, std::vector<std::string>& complaints)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT)
            complaints.push_back(path + ": cannot be read" + (errno ? std::string(" (") + std::strerror(errno) + ")" : "") +
                                 "; it is ignored");
        return std::nullopt;
    }
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        complaints.push_back(path + ": cannot be read; it is ignored");
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        complaints.push_back(path + ": larger than " + std::to_string(kMaxFileBytes / 1024) +
                             " KiB, no settings file; it is ignored");
        return std::nullopt;
    }
    std::optional<bool> seamless;
    std::vector<std::string> unknown;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty() || line.find('\0') != std::string::npos) {
            complaints.push_back(where + "not a setting ('name = value'); the file is ignored");
            return std::nullopt;
        }
        const std::string value = Trim(line.substr(eq + 1));
        if (key != "seamless") {
            unknown.push_back(where + "no setting '" + key + "'; the line is ignored");
            continue;
        }
        seamless = ParseSwitch(value);
        if (!seamless) {
            complaints.push_back(where + "seamless must be yes or no, not '" + value + "'; the file is ignored");
            return std::nullopt;
        }
    }
    complaints.insert(complaints.end(), unknown.begin(), unknown.end());
    return seamless;
}

} // namespace

std::optional<bool> ParseSwitch(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "1" || lower == "yes" || lower == "on" || lower == "true")
        return true;
    if (lower == "0" || lower == "no" || lower == "off" || lower == "false")
        return false;
    return std::nullopt;
}

std::string DesktopConfigPath(const char* xdg_config_home, const char* home)
{
    // XDG base directories: a relative value is invalid and counts as unset.
    if (xdg_config_home && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/pm/pmdesk.conf";
    if (home && home[0])
        return std::string(home) + "/.config/pm/pmdesk.conf";
    return "";
}

bool AutoSeamless(const char* env, const std::string& path, std::vector<std::string>& complaints)
{
    if (env && env[0]) {
        if (const auto on = ParseSwitch(env))
            return *on;
        complaints.push_back(std::string("PM_SEAMLESS must be 1, yes, on or 0, no, off, not '") + env +
                             "'; it is ignored");
    }
    if (path.empty())
        return false;
    return ReadFile(path, complaints).value_or(false);
}

} // namespace pm::desktop
