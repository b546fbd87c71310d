/*
 * Checks that platform::is_utf8 accepts well-formed sequences of each length and refuses overlong
 * forms, surrogates, code points past U+10FFFF, stray or bad continuation bytes, truncation and
 * Latin-1 text; then checks what platform::append_utf8 writes for one-, two-, three- and four-byte
 * code points.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, WellFormedAndMalformedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "plain", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong two", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"overlong four", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"cut short at the end", "ok\xE2\x82", false},
      {"bad continuation", "\xC3\x28", false},
      {"latin-1 byte", "caf\xE9", false},
  };
  // Each failure message names its case, so a mismatch points straight at the sequence.
  for (const auto& c : cases) EXPECT_EQ(platform::is_utf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  // The four encodings must join in order, and the joined result must also validate.
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) platform::append_utf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(platform::is_utf8(out));
}

}  // namespace
