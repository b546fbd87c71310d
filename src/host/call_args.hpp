#pragma once
// Reading the arguments of one page call from its body.

#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

// The body is JSON text of an object, as the page's JSON.stringify writes it. Long text values
// (documents of megabytes) are decoded by a direct scan; everything else, and any body the scan
// does not take, goes through the JSON reader, so results and error texts are the reader's.
// Throws nlohmann::json::exception on malformed text.
nlohmann::json parse_call_args(std::string_view body);

}  // namespace host
