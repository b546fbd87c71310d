#pragma once
// A short digest of bytes, for names that must stand for a longer text (a folder's path).

#include <string>
#include <string_view>

namespace platform {

// The 128-bit BLAKE2b digest of `bytes` as 32 lower-case hex digits. Thread-safe.
std::string hex_digest(std::string_view bytes);

}  // namespace platform
