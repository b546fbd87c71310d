/*
 * Keeps one process-wide set of peer limits behind a mutex: `peer_limits` hands out a copy, and
 * `set_peer_limits` replaces the whole set at once. `read_peer_limits_from_environment` starts
 * from the limits in force and overwrites only the bounds whose variables parse.
 * `bound_from_environment` accepts a decimal count from 1 to 2147483647 and reports anything else
 * on standard error.
 */
#include "main/peer_limits.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "platform/sizes.hpp"

namespace app {

namespace {

// Past this a page timer fires at once, and the page is handed the body bound too.
constexpr long kLongestBound = 2147483647;

std::mutex g_mutex;
PeerLimits g_limits;

}  // namespace

PeerLimits peer_limits() {
  // A copy is returned, so a caller keeps one consistent set of limits even if `set_peer_limits`
  // runs while it is using them.
  std::lock_guard lock(g_mutex);
  return g_limits;
}

void set_peer_limits(const PeerLimits& limits) {
  std::lock_guard lock(g_mutex);
  g_limits = limits;
}

std::optional<long> bound_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  const auto ms = platform::decimal_size(value);
  // For example "0" fails the lower bound and "2147483648" fails the upper one; both are reported
  // and give none, just as a text that is no decimal number does.
  if (ms && *ms >= 1 && *ms <= static_cast<std::uint64_t>(kLongestBound))
    return static_cast<long>(*ms);
  platform::err_line(std::string("Ignoring ") + name +
                     ": not a whole number of milliseconds from 1 to " +
                     std::to_string(kLongestBound));
  return std::nullopt;
}

void read_peer_limits_from_environment() {
  // Starting from the limits in force keeps any bound whose variable is unset as it was.
  PeerLimits limits = peer_limits();
  if (auto ms = bound_from_environment("COBALT_SILENT_SERVER_MS")) limits.silent_server_ms = *ms;
  if (auto ms = bound_from_environment("COBALT_STALLED_BODY_MS")) limits.stalled_body_ms = *ms;
  if (auto ms = bound_from_environment("COBALT_SLOW_SERVER_MS")) limits.slow_server_ms = *ms;
  set_peer_limits(limits);
}

}  // namespace app
