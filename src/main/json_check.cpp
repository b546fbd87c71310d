#include "main/json_check.hpp"

#include <nlohmann/json.hpp>

#include "host/json_text.hpp"

namespace app {

namespace {

// Drops the library's "[json.exception.parse_error.101] " tag; the rest is the description.
std::string description(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos)
    what.erase(0, end + 2);
  return what;
}

}  // namespace

std::optional<std::string> json_fault(std::string_view text) {
  // One strict pass decides every text the page sends; only a refused one meets the full reader,
  // which words the fault.
  if (host::json_text::is_json(text)) return std::nullopt;
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return description(e);
  }
  // The reader took it: only a NUL byte, which it takes as the end of the input, gets here.
  return description(host::json_text::nul_error(text));
}

}  // namespace app
