#pragma once
// The daily error log: one line per failure in ~/.vesper/logs/error-<local date>.log.

#include <string_view>

namespace app {

// Appends "[<local time>] ERROR: <message>" and a line feed. Never fails, never reports, takes
// no lock (each entry opens the file for appending). Thread-safe.
void log_error(std::string_view message);

}  // namespace app
