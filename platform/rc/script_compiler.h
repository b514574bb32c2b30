// Compiles a resource script into the binary templates it defines.
//
//   CODEPAGE 437
//   DLGTEMPLATE 256 [load options]
//   BEGIN                                      (or {  })
//       DIALOG text, id, x, y, cx, cy [, style [, frame creation flags]]
//       BEGIN
//           WINDOW text, id, x, y, cx, cy, class [, style [, frame creation flags]]
//           CONTROL text, id, x, y, cx, cy, class [, style]
//           FRAME text, id, x, y, cx, cy [, style [, frame creation flags]]
//           PRESPARAMS PP_BACKGROUNDCOLOR, 0x00C0C0C0    (of the item whose block holds it)
//           CTLDATA 1, 2, "text"                          (of the item whose block holds it)
//       END
//   END
//   MENU 1 [load options]
//   BEGIN
//       SUBMENU "~File", 0 [, style [, attributes]]
//       BEGIN
//           MENUITEM "~Open...", IDM_OPEN [, style [, attributes]]
//           MENUITEM SEPARATOR
//       END
//   END
//
// A text is a string or a number (written as the byte 0xFF and 16 bits); a class is a string or a
// predefined class such as WC_BUTTON. Numbers are expressions of numbers, names and parentheses
// with |, &, + and - and unary - and ~. DIALOG, FRAME and WINDOW carry their frame creation flags as
// control data, 0 when not given. An omitted style is 0; an omitted menu item style is MIS_TEXT.
#pragma once

#include "diagnostic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pm::rc {

struct Resource {
    std::uint16_t type = 0;  // RT_MENU, RT_DIALOG
    std::uint16_t id = 0;
    std::vector<std::uint8_t> bytes;
};

struct CompiledScript {
    std::vector<Resource> resources;  // in the order the script defines them
    std::vector<std::string> files;   // the script and every header it included
};

// Throws CompileError at the first error.
CompiledScript CompileScript(const std::string& path, const std::vector<std::string>& include_dirs);

} // namespace pm::rc
