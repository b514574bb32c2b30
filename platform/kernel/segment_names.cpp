/*
 * Folds ASCII letters to lower case and escapes other bytes, '%' included, so that names differing
 * only in case share a file and different names never do: "\SHAREMEM\My File" becomes
 * "shm.my%20file".
 */
#include "segment_names.h"

#include <pm/kernel.h>

#include <cstring>

namespace pm {

USHORT SegmentFileName(const char* name, std::string& file)
{
    static const char prefix[] = "\\SHAREMEM\\";
    const size_t prefix_len = sizeof prefix - 1;
    if (::strncasecmp(name, prefix, prefix_len) != 0 || name[prefix_len] == '\0')
        return ERROR_INVALID_NAME;
    static const char hex[] = "0123456789abcdef";
    file = "shm.";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name + prefix_len); *p; ++p) {
        const unsigned char c = (*p >= 'A' && *p <= 'Z') ? static_cast<unsigned char>(*p + 32) : *p;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    // Measured after escaping, where one byte may take three characters: 83 escaped bytes give 253
    // and fit, 84 give 256 and do not.
    if (file.size() > 255)
        return ERROR_FILENAME_EXCED_RANGE;
    return NO_ERROR;
}

} // namespace pm
