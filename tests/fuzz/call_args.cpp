// The call reader against the JSON reader: for every body it gives the reader's value, or
// throws the reader's error with the very same text; a body with a NUL byte, which the reader
// would cut short there, is refused. Read with a raw argument, the body splits at its first line
// feed: the head's arguments and the rest as the text, byte for byte, or a refusal.
#include "host/call_args.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

std::string outcome(const std::string& body, bool ours) {
  try {
    return "value " + (ours ? host::parse_call_args(body) : json::parse(body)).dump();
  } catch (const json::exception& e) {
    return std::string("error ") + e.what();
  }
}

// What the raw reading must give: the head as the reader reads it, with "data" set to the rest.
void check_raw(const std::string& body) {
  const auto line = body.find('\n');
  json got;
  try {
    got = host::read_call_args(body, "data");
  } catch (const host::RawArgError&) {
    return;
  } catch (const json::exception&) {
    return;
  }
  bool same = line != std::string::npos;
  if (same) {
    const json head = host::parse_call_args(body.substr(0, line));
    json want = head;
    if (head.is_object()) want["data"] = body.substr(line + 1);
    same = got == want && !(head.is_object() && head.contains("data"));
  }
  if (!same) {
    std::fprintf(stderr, "raw reading of %zu bytes: %.300s\ngot: %.300s\n", body.size(),
                 body.c_str(), got.dump().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string ours = outcome(body, true);
  const bool nul = std::memchr(data, 0, size) != nullptr;
  const bool same = nul ? ours.starts_with("error ") : ours == outcome(body, false);
  if (!same) {
    std::fprintf(stderr, "for %zu bytes: %.*s\nours:   %.300s\nreader: %.300s\n", size, int(size),
                 body.c_str(), ours.c_str(), outcome(body, false).c_str());
    std::abort();
  }
  check_raw(body);
  return 0;
}
