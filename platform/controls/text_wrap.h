// Word wrapping of a text into lines of at most a width, given the advance of each byte. Pure and
// linear: each byte is measured at most twice, however long its line or its words, so that a
// megabyte of text without a blank costs what a megabyte of words costs.
#pragma once

#include <pm/win.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pm::controls {

// The advance in pixels of one byte of the text's code page (one byte is one character there).
using ByteAdvance = std::function<LONG(unsigned char)>;

// CR, LF and CR LF break a line (one at the very end adds none); otherwise a line breaks at the
// blanks before the first word that does not fit, which are dropped, and a word wider than the
// width on its own breaks between its characters, at least one to a line.
std::vector<std::string> WrapText(std::string_view text, LONG width, const ByteAdvance& advance);

} // namespace pm::controls
