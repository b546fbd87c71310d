#pragma once
// Whether a text is one complete JSON value, without building it.

#include <string_view>

#include "platform/result.hpp"

namespace app {

// Success when `text` is exactly one JSON value (white space around it allowed), else the JSON
// reader's description of the fault.
platform::Result<void> check_json(std::string_view text);

}  // namespace app
