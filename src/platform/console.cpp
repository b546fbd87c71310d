/*
 * Writes a text line to standard output or standard error.
 */
#include "platform/console.hpp"

#include <cstdio>
#include <string>

namespace platform {

namespace {

void write_line(std::FILE* stream, std::string_view text) {
  // Building the line first lets one fwrite carry the text and the line feed before the flush.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void out_line(std::string_view text) { write_line(stdout, text); }
void err_line(std::string_view text) { write_line(stderr, text); }

}  // namespace platform
