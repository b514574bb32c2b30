// libFuzzer target: any byte sequence either parses into a menu template that writes out as the
// same bytes, or is refused; it never crashes or reads out of bounds.
#include "menu_template.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pm::templates;
    MenuTemplate menu;
    std::string error;
    if (!ParseMenuTemplate({data, size}, menu, error))
        return 0;
    std::vector<std::uint8_t> written;
    if (!WriteMenuTemplate(menu, written, error))
        std::abort();
    // The template's own length bounds it; the writer lays out exactly those bytes.
    if (written.size() > size || !std::equal(written.begin(), written.end(), data))
        std::abort();
    return 0;
}
