// The JSON check of saved documents against the JSON reader's own verdict: a text passes
// exactly when the reader accepts it, except that a NUL byte (which the reader takes as the end
// of the input) is always refused; a refused text always carries a description.
#include "main/json_check.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto checked = app::check_json(text);
  const bool accepted = nlohmann::json::accept(text) && !std::memchr(data, 0, size);
  if (checked.ok() != accepted || (!checked && checked.error().empty())) {
    std::fprintf(stderr, "check %s, reader %s for %zu bytes: %.*s\n",
                 checked ? "accepts" : "refuses", accepted ? "accepts" : "refuses", size, int(size),
                 text.data());
    std::abort();
  }
  return 0;
}
