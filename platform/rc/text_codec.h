// A string of a script as the bytes a template holds: escapes read, and characters beyond ASCII
// (the script is UTF-8) converted to the code page of the template.
#pragma once

#include "lexer.h"

#include <cstdint>
#include <string>

namespace pm::rc {

// Throws CompileError, pointing into the string, on an unknown escape or a character that the
// code page lacks.
std::string DecodeString(const Token& string, std::uint16_t codepage);

} // namespace pm::rc
