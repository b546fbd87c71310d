#pragma once
// Diagnostic lines on standard output and standard error.

#include <string_view>

namespace platform {

// Each writes the text and a line feed in one call and flushes, so lines from several threads
// never mix and reach a pipe at once.
void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace platform
