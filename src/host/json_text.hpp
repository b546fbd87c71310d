#pragma once
// A strict one-pass scanner of JSON text, shared by the call reader and the JSON check of saved
// documents. It takes exactly what the JSON reader (nlohmann) accepts, with one deliberate
// difference: a NUL byte is refused everywhere, where the reader takes it as the end of the
// input and ignores whatever follows.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace host::json_text {

inline const char* skip_space(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

// Past a UTF-8 byte-order mark at the very start of a text (the reader skips one there).
inline const char* skip_bom(const char* p, const char* end) {
  if (end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF &&
      static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF)
    return p + 3;
  return p;
}

// The end of the one value that starts at `p`, or nullptr when none does.
const char* skip_value(const char* p, const char* end);

// Escapes whose source form cannot be told from what they decode to: \/ and \uXXXX. Recorded
// so that a text decoded in place can be put back as it was when a later byte fails.
struct EscapeLog {
  struct Entry {
    std::size_t at;  // offset of the decoded bytes from the start of the decoded text
    std::string source;
  };
  std::vector<Entry> entries;
};

// Decodes the string whose opening quote is at `p`, writing its bytes from `w` on (`w` may be
// anywhere up to p + 1 in the same buffer: decoding never writes past what it has read).
// Answers the position after the closing quote and moves `w` past the decoded bytes; nullptr
// when the string is not valid, with `w` past what was decoded so far.
const char* decode_string(const char* p, const char* end, char*& w, EscapeLog* log);

// The source form of a text decoded by `decode_string`.
std::string encode_back(std::string_view decoded, const EscapeLog& log);

// The two-character escape of a byte that JSON writes so ("\\n" for a line feed), or nullptr.
inline const char* short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Whether `text` is one JSON value with white space around it (and a byte-order mark first).
bool is_json(std::string_view text);

// The reader's text of `e` without its "[json.exception.parse_error.101] " tag: what and where,
// at most kDescriptionBytes of it (and "…" for the middle of a longer one).
inline constexpr std::size_t kDescriptionBytes = 300;
std::string description(const nlohmann::json::exception& e);

// The reader's kind of error for the first NUL byte in `text`, taken as a byte after the value.
nlohmann::json::parse_error nul_error(std::string_view text);

}  // namespace host::json_text
