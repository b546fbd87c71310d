/*
 * Reads the clock as Unix seconds and as strftime-formatted local time.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <ctime>

namespace platform {

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string local_now(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return {};
  char buf[128];
  // Text longer than 127 bytes makes strftime return 0, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace platform
