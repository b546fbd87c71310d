#pragma once
// Progress and failure lines on standard output.

#include <string_view>

namespace app {

// Writes the line and a newline in one piece and flushes, so lines from tasks running side by
// side never interleave. Thread-safe.
void console_line(std::string_view line);

}  // namespace app
