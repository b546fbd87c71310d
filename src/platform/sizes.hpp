#pragma once
// Sizes as headers give them and as refusals name them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A header's decimal number; nothing for anything but decimal digits; past 2^64 - 1 it stays
// there, which no limit reaches.
inline std::optional<std::uint64_t> decimal_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
  }
  return n;
}

// "268435456 bytes (256 MiB)": the exact figure, and the round one where there is one.
inline std::string size_text(std::uint64_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) text += " (" + std::to_string(bytes / kMiB) + " MiB)";
  return text;
}

}  // namespace platform
