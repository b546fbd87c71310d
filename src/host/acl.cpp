/*
 * Checks a service command against a capability list sorted by command name. A binary search finds
 * the entries for the identifier, and a grant passes when its context matches and one of its
 * window patterns glob-matches the window label.
 */
#include "host/acl.hpp"

#include <algorithm>
#include <array>

namespace host {

bool is_service_command(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kServices = {
      "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
      "dialog", "fs", "http", "os", "shell"};
  const auto point = name.find('.');
  if (point == std::string_view::npos) return false;
  const auto service = name.substr(0, point);
  return std::find(kServices.begin(), kServices.end(), service) != kServices.end();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Backtracks only to the last '*'. For "a*c" against "abc", the star first takes nothing and 'c'
  // fails against 'b'; the star then takes "b", and 'c' matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool acl_allows(std::span<const CapabilityEntry> capability, std::string_view identifier,
                std::string_view window_label, ExecutionContext context) {
  // lower_bound needs capability sorted by command in ascending order; otherwise entries for the
  // identifier may be missed.
  const auto it = std::lower_bound(capability.begin(), capability.end(), identifier,
                                   [](const CapabilityEntry& e, std::string_view id) { return e.command < id; });
  for (auto entry = it; entry != capability.end() && entry->command == identifier; ++entry) {
    if (entry->context != context) continue;
    for (const Grant& grant : entry->grants)
      for (std::string_view pattern : grant.windows)
        if (glob_match(pattern, window_label)) return true;
  }
  return false;
}

}  // namespace host
