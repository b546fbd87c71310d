// The base64 decoder against re-encoding: a text is accepted exactly when it is the canonical
// encoding of what it decodes to (padding optional, at most up to the group's end), and every
// byte string survives encoding and decoding with and without padding.
#include "main/base64.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::string_view bytes, bool pad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
  if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for %zu bytes: %.*s\n", what, input.size(), int(input.size()),
               input.data());
  std::abort();
}

// The text's data characters and whether its padding is of an allowed shape.
bool padding_allowed(std::string_view text, std::string_view& data) {
  const std::size_t end = text.find_last_not_of('=');
  data = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  const std::size_t pads = text.size() - data.size();
  if (pads == 0) return true;
  const std::size_t tail = data.size() % 4;
  return tail >= 2 && pads <= 4 - tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);

  std::string_view data;
  const bool shaped = padding_allowed(input, data);
  const bool in_alphabet = data.find_first_not_of(kAlphabet) == std::string_view::npos;
  const auto decoded = app::decode_base64(input);
  const std::string* out = decoded ? &*decoded : nullptr;
  if (out) {
    if (!shaped || !in_alphabet) fail("accepted a malformed text", input);
    if (encode(*out, false) != data) fail("decoding does not re-encode to the text", input);
  } else {
    const auto& error = decoded.error();
    if (error.empty()) fail("a refusal without a reason", input);
    // A well-formed text is refused only for bits beyond its bytes.
    if (shaped && in_alphabet && data.size() % 4 != 1 &&
        error.rfind("Invalid last symbol ", 0) != 0)
      fail("refused a well-formed text", input);
  }

  for (bool pad : {false, true}) {
    const auto back = app::decode_base64(encode(input, pad));
    if (!back || *back != input) fail("encoded bytes do not decode back", input);
  }
  return 0;
}
