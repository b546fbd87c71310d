#include "main/json_check.hpp"

#include <nlohmann/json.hpp>

namespace app {

std::optional<std::string> json_fault(std::string_view text) {
  // `accept` runs the reader without building a value, which matters for documents of megabytes;
  // only a refused text is read again for the description.
  if (nlohmann::json::accept(text)) return std::nullopt;
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the description.
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos)
      what.erase(0, end + 2);
    return what;
  }
  return std::string("invalid JSON");
}

}  // namespace app
