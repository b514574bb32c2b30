// How the platform's names of shared segments map to files of the runtime directory.
#pragma once

#include <pm/base.h>

#include <string>

namespace pm {

// "\SHAREMEM\NAME" (any case) becomes "shm.name"; bytes other than letters, digits, '_', '-' and '.'
// are written as %XX so that no name can reach outside the directory. Returns ERROR_INVALID_NAME for
// a name without the \SHAREMEM\ prefix or with nothing after it, ERROR_FILENAME_EXCED_RANGE for one
// too long for a file name.
USHORT SegmentFileName(const char* name, std::string& file);

} // namespace pm
