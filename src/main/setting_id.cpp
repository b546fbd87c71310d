/*
 * Makes settings ids: 16 random bytes are reversed, the version and variant bits are set, and the
 * result is written as 36 lower-case hex characters with dashes.
 */
#include "main/setting_id.hpp"

#include "platform/random.hpp"

namespace app {

std::string uuid_v4_text(const std::array<std::uint8_t, 16>& random) {
  std::array<std::uint8_t, 16> uuid{};
  // Reversing the bytes prints the little-endian number most significant byte first.
  for (std::size_t i = 0; i < 16; ++i) uuid[i] = random[15 - i];
  // The high nibble becomes 4; byte 8's top two bits become 10, so 0xff gives 0xbf.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // The dashes come before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[uuid[i] >> 4]);
    text.push_back(kHex[uuid[i] & 0x0f]);
  }
  return text;
}

std::string new_setting_id() { return uuid_v4_text(platform::random_16()); }

}  // namespace app
