// The platform's constant names that resource scripts use without a header: window, frame,
// button, edit and menu styles, frame creation flags, frame ids, presentation parameters and the
// predefined classes, with the values of pm/win.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pm::rc {

std::optional<std::uint32_t> PredefinedConstant(const std::string& name);

} // namespace pm::rc
