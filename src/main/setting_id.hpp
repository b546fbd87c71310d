#pragma once
// Ids of settings rows: version-4 UUID text made from 16 random bytes.

#include <array>
#include <cstdint>
#include <string>

namespace app {

// The bytes read as one little-endian 128-bit number and written most significant byte first,
// with the version and variant bits set; 36 characters, lower-case, in 8-4-4-4-12 groups.
std::string uuid_v4_text(const std::array<std::uint8_t, 16>& random);

// A new id from the operating system's random source.
std::string new_setting_id();

}  // namespace app
