#pragma once
// Clock readings: UTC Unix seconds for stored times, local time for the error log.

#include <cstdint>
#include <string>

namespace platform {

// Current UTC time in whole seconds since the Unix epoch.
std::int64_t unix_now();

// The current local time (the system's time-zone rules) formatted with strftime's `format`.
std::string local_now(const char* format);

}  // namespace platform
