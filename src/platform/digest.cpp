#include "platform/digest.hpp"

#include <sodium.h>

#include <array>

namespace platform {

std::string hex_digest(std::string_view bytes) {
  // Picks the fastest implementation; the portable one serves when it cannot.
  [[maybe_unused]] static const bool ready = sodium_init() >= 0;
  std::array<unsigned char, crypto_generichash_BYTES_MIN> digest{};
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  crypto_generichash(digest.data(), digest.size(), in, bytes.size(), nullptr, 0);
  std::array<char, crypto_generichash_BYTES_MIN * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), digest.size() * 2);
}

}  // namespace platform
