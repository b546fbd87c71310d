#pragma once
// The hash of the asset table's index, shared by the build tool that lays the table out and the
// host that looks keys up in it. Changing it needs no other edit: the tool runs at every build.

#include <cstdint>
#include <string_view>

namespace host {

// FNV-1a with the seed folded in, then a Murmur3 finaliser so that nearby seeds spread well.
constexpr std::uint32_t perfect_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Hash-and-displace: the key's bucket (seed 0) names the seed that puts it in its own slot.
constexpr std::uint32_t perfect_hash_slot(std::string_view key, const std::uint32_t* seeds,
                                          std::uint32_t buckets, std::uint32_t slots) {
  return perfect_hash(key, seeds[perfect_hash(key, 0) % buckets]) % slots;
}

}  // namespace host
