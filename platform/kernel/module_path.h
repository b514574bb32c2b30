// Which module files this process may load: a module runs as part of the program, so only a file
// that no other user can have written or replaced is taken.
#pragma once

#include <string>

namespace pm {

// Empty when the file at `path` may be loaded, and then `real` is its path with every symbolic link
// resolved, the one to load. Otherwise a sentence that says why not: the file or a folder on its
// real path belongs to a user other than this one or root, or another user may write it (a
// world-writable folder only counts when it is sticky, so that what is ours in it stays ours; a
// group-writable one only when the group is its owner's alone).
std::string WhyNotLoadable(const std::string& path, std::string& real);

} // namespace pm
