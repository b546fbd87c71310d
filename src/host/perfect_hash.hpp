#pragma once
// The hash of the asset table's index, shared by the build tool that lays the table out and the
// host that looks keys up in it. Changing it needs no other edit: the tool runs at every build.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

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

// Lays out `keys` (distinct): the seed per bucket and, per slot, the index of the key in it.
inline std::pair<std::vector<std::uint32_t>, std::vector<int>> build_perfect_hash(
    const std::vector<std::string_view>& keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 1) / 2);
  std::vector<std::vector<int>> members(buckets);
  for (std::uint32_t i = 0; i < n; ++i) members[perfect_hash(keys[i], 0) % buckets].push_back(static_cast<int>(i));
  std::vector<std::uint32_t> order(buckets);
  for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
  // Fullest buckets first, while the most slots are free.
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });
  std::vector<std::uint32_t> seeds(buckets, 0);
  std::vector<int> slot_of(n, -1);
  for (std::uint32_t b : order) {
    if (members[b].empty()) continue;
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed > 10'000'000) throw std::runtime_error("no perfect hash found (duplicate keys?)");
      std::vector<std::uint32_t> taken;
      bool fits = true;
      for (int i : members[b]) {
        const std::uint32_t slot = perfect_hash(keys[i], seed) % n;
        if (slot_of[slot] != -1 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(slot);
      }
      if (!fits) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) slot_of[taken[k]] = members[b][k];
      seeds[b] = seed;
      break;
    }
  }
  return {seeds, slot_of};
}

}  // namespace host
