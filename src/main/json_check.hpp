#pragma once
// Whether a text is one complete JSON value, without building it.

#include <optional>
#include <string>
#include <string_view>

namespace app {

// None when `text` is exactly one JSON value (white space around it allowed), else the JSON
// reader's description of the fault.
std::optional<std::string> json_fault(std::string_view text);

}  // namespace app
