#include "main/json_check.hpp"

#include "platform/utf8.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace app {

namespace {

enum class Verdict { valid, invalid, unsure };

bool digit(char c) { return c >= '0' && c <= '9'; }

// A strict one-pass check of the JSON grammar, UTF-8 and escapes, several times faster than the
// full reader on documents of megabytes (flows carry image data and are saved after every
// change). Numbers with an exponent or hundreds of digits are left to the full reader, which
// refuses the ones that overflow.
class QuickCheck {
 public:
  explicit QuickCheck(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  Verdict run() {
    enum class Next { value, key, after };
    Next next = Next::value;
    std::vector<char> open;  // '[' or '{' for each container not yet closed
    for (;;) {
      skip_space();
      if (next == Next::value) {
        if (p_ == end_) return Verdict::invalid;
        char c = *p_;
        if (c == '{' || c == '[') {
          ++p_;
          skip_space();
          if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
            ++p_;
            next = Next::after;
          } else {
            open.push_back(c);
            next = c == '{' ? Next::key : Next::value;
          }
          continue;
        }
        bool ok = c == '"'                 ? string()
                  : c == 't'               ? literal("true")
                  : c == 'f'               ? literal("false")
                  : c == 'n'               ? literal("null")
                  : (c == '-' || digit(c)) ? number()
                                           : false;
        if (!ok) return Verdict::invalid;
        next = Next::after;
      } else if (next == Next::key) {
        if (p_ == end_ || *p_ != '"' || !string()) return Verdict::invalid;
        skip_space();
        if (p_ == end_ || *p_ != ':') return Verdict::invalid;
        ++p_;
        next = Next::value;
      } else {
        if (open.empty()) {
          if (p_ != end_) return Verdict::invalid;
          return unsure_ ? Verdict::unsure : Verdict::valid;
        }
        if (p_ == end_) return Verdict::invalid;
        char close = open.back() == '{' ? '}' : ']';
        if (*p_ == ',') {
          ++p_;
          next = open.back() == '{' ? Next::key : Next::value;
        } else if (*p_ == close) {
          ++p_;
          open.pop_back();
        } else {
          return Verdict::invalid;
        }
      }
    }
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      unsure_ = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ - start > 300) unsure_ = true;
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      std::uint32_t v = digit(c)                 ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : 16;
      if (v == 16) return false;
      out = out << 4 | v;
    }
    return true;
  }

  bool escape() {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xdc00 && unit <= 0xdfff) return false;
        if (unit < 0xd800 || unit > 0xdbff) return true;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        std::uint32_t low = 0;
        return hex4(low) && low >= 0xdc00 && low <= 0xdfff;
      }
      default:
        return false;
    }
  }

  bool multibyte() {
    const std::size_t n = platform::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                   static_cast<std::size_t>(end_ - p_));
    p_ += n;
    return n != 0;
  }

  bool string() {
    ++p_;  // the opening quote
    for (;;) {
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (!escape()) return false;
      } else if (!multibyte()) {
        return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  bool unsure_ = false;
};

}  // namespace

std::optional<std::string> json_fault(std::string_view text) {
  Verdict verdict = QuickCheck(text).run();
  if (verdict == Verdict::valid) return std::nullopt;
  if (verdict == Verdict::unsure && nlohmann::json::accept(text)) return std::nullopt;
  // Refused (or a form the quick check does not take, such as a leading byte-order mark): the
  // full reader decides and words the fault.
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the description.
    if (auto end = what.find("] ");
        what.starts_with("[json.exception.") && end != std::string::npos)
      what.erase(0, end + 2);
    return what;
  }
  return std::nullopt;
}

}  // namespace app
