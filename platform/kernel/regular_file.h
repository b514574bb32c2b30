// Files that the build tools (pmrc, pmrespack) read and write: regular files only. Anything else a
// path may name (a folder, a FIFO, a device) is refused with what it is, without blocking on it and
// without replacing it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pm::files {

// Reads the whole of the regular file at path, of at most max_size bytes. False with the reason in
// error ("it is not a file: it is a FIFO", "it is larger than N bytes", the system's reason).
bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out, std::string& error);

// What the existing path is when it is not a regular file ("a folder", "a FIFO", ...); empty for a
// regular file, a symbolic link to one, or nothing at all.
std::string NotRegular(const std::string& path);

// True when WriteRegularFile may replace path: it is missing, a regular file or a symbolic link to
// one. False with the reason in error.
bool Replaceable(const std::string& path, std::string& error);

// Writes bytes as path, beside it first and then renamed over it, so that a failed run leaves no
// half file. An existing path must be a regular file, or a symbolic link to one, which is written
// through as compilers do: the link stays and the file it names gets the bytes. False with the
// reason in error.
bool WriteRegularFile(const std::string& path, std::string_view bytes, std::string& error);

// Removes path when it is a regular file or a symbolic link (the link itself); never anything else.
void RemoveRegularFile(const std::string& path);

// True when a and b name the same file, whether or not it exists yet.
bool SameFile(const std::string& a, const std::string& b);

} // namespace pm::files
