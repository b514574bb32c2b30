// The user's settings for the desktop that the first program starts (pmdesk --auto), made once:
// whether it is seamless, from the environment variable PM_SEAMLESS, which wins, or from the line
// `seamless = yes` of $XDG_CONFIG_HOME/pm/pmdesk.conf (~/.config/pm/pmdesk.conf by default).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pm::desktop {

// 1, yes, on, true or 0, no, off, false, in any case; nothing else.
std::optional<bool> ParseSwitch(const std::string& text);

// Where the file is: under $XDG_CONFIG_HOME when it is an absolute path, else under $HOME/.config;
// empty when neither says.
std::string DesktopConfigPath(const char* xdg_config_home, const char* home);

// Whether the automatic desktop is seamless. env is PM_SEAMLESS's value (null or empty: unset),
// path the file's (empty or missing: no file). What is wrong with either is said in complaints, one
// line each, and that source is ignored: a value PM_SEAMLESS cannot take, a file that cannot be
// read, or a file with a malformed line (then none of its lines counts).
bool AutoSeamless(const char* env, const std::string& path, std::vector<std::string>& complaints);

} // namespace pm::desktop
