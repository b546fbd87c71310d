#include "main/json_check.hpp"

#include <nlohmann/json.hpp>

#include "host/json_text.hpp"

namespace app {

platform::Result<void> check_json(std::string_view text) {
  using host::json_text::description;
  // One strict pass decides every text the page sends; only a refused one meets the full reader,
  // which words the fault.
  if (host::json_text::is_json(text)) return {};
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return platform::failure(description(e));
  }
  // The reader took it: only a NUL byte, which it takes as the end of the input, gets here.
  return platform::failure(description(host::json_text::nul_error(text)));
}

}  // namespace app
