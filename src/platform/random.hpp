#pragma once
// Bytes from the operating system's random source.

#include <array>
#include <cstdint>

namespace platform {

// 16 bytes from getrandom(2). Thread-safe; blocks only until the kernel pool is first seeded.
std::array<std::uint8_t, 16> random_16();

}  // namespace platform
