#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

// A text quoted and escaped the way a debug-printed string reads ("a\"b\n"): the form of the
// flows listing's console line and of the argument errors' "string \"5\"".
std::string debug_text(std::string_view text);

// Wording of the JSON reader for a value it did not expect ("string \"5\"", "integer `5`", ...),
// shared by the program's commands and the host's services.
std::string unexpected(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

}  // namespace host
