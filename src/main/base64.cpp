#include "main/base64.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace app {

namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

platform::Error invalid_byte(std::size_t offset, unsigned char byte) {
  return {"Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

platform::Result<std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  // A lone character in the last group is reported before anything else is looked at; when that
  // character is no base64 at all, naming it helps more (a trailing line feed is common).
  if (n % 4 == 1) {
    auto last = static_cast<unsigned char>(text.back());
    if (last != '=' && kTable[last] == kInvalid) return invalid_byte(n - 1, last);
    return platform::Error{"Encoded text cannot have a 6-bit remainder."};
  }

  std::size_t data = 0;
  std::optional<std::size_t> first_pad;
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '=') {
      // Padding may only close a group that holds at least two data characters.
      if (i % 4 < 2) return invalid_byte(first_pad.value_or(i), '=');
      if (!first_pad) first_pad = i;
      continue;
    }
    if (first_pad) return invalid_byte(*first_pad, '=');
    if (kTable[b] == kInvalid) return invalid_byte(i, b);
    ++data;
  }

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Bits of the last symbol beyond the decoded bytes must be zero, so each text has one meaning.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return platform::Error{"Invalid last symbol " +
                           std::to_string(static_cast<unsigned char>(text[data - 1])) +
                           ", offset " + std::to_string(data - 1) + "."};
  return out;
}

}  // namespace app
