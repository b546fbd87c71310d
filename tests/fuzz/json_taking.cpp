// Reading a generation answer with its big member taken out against the plain reading of the
// same text: the same verdict, the same description of a fault, the same value once the member
// is put back, and the member itself when it is a string.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/json_fields.hpp"

namespace {

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for %zu bytes: %.*s\n", what, text.size(), int(text.size()),
               text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto plain = app::parse_json(text);
  std::string taken = "left over";
  auto read = app::parse_json_taking(std::string(text), "response", taken);
  if (plain.ok() != read.ok()) fail("verdicts differ", text);
  if (!plain) {
    if (plain.error() != read.error()) fail("descriptions differ", text);
    return 0;
  }
  nlohmann::json value = *read;
  const nlohmann::json& want = *plain;
  auto member = want.is_object() ? want.find("response") : want.end();
  if (member != want.end() && member->is_string()) {
    if (taken != member->get<std::string>()) fail("taken text differs", text);
    if (value["response"] != "") fail("member not emptied", text);
    value["response"] = taken;
  } else if (!taken.empty()) {
    fail("text taken from no text member", text);
  }
  if (value != want) fail("values differ", text);
  return 0;
}
