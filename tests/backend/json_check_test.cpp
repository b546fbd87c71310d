/*
 * Tests `app::check_json`, a quick validity check, against `nlohmann::json::accept` as the
 * reference. It runs a fixed list of edge cases, then 5000 randomly damaged copies of a realistic
 * document. Finally it covers the NUL byte, where the check is meant to refuse text the reference
 * accepts. For each refusal it also requires a non-empty message that does not carry the library's
 * exception tag.
 */
#include "main/json_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

// The quick check must agree with the full JSON reader on every input: it only decides faster.
TEST(JsonCheck, AgreesWithTheFullReader) {
  // The list covers numbers beyond a double's range, leading zeros and signs, trailing commas, and
  // lone and paired surrogate escapes. It also covers raw control bytes, malformed UTF-8, a
  // byte-order mark, empty input, and nesting 10001 arrays deep, both balanced and short by one
  // bracket.
  const std::string cases[] = {
      "null",
      "42",
      "-0",
      "0.5",
      "\"\"",
      "[]",
      "{}",
      " \t\r\n[ 1 , 2 ]\n",
      "{\"a\":{\"b\":[true,false,null]}}",
      "1e400",
      "-1e400",
      "1e-400",
      "1E+2",
      "2e",
      "1.",
      ".5",
      "01",
      "-",
      "--1",
      "+1",
      "1 2",
      "{} {}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{\"a\" 1}",
      "{1:2}",
      "[",
      "]",
      "{",
      "\"unterminated",
      "tru",
      "nul",
      "truex",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\uZZZZ\"",
      "\"\\x\"",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      std::string("\"\x01\""),
      std::string("\"a\0b\"", 5),
      "\"\x7f\"",
      "\"\xc3\xa9\"",
      "\"\xe2\x9c\x93\"",
      "\"\xf0\x9f\x98\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xc3\"",
      "\"\xff\"",
      "\xef\xbb\xbf[]",
      "\f1",
      "",
      " ",
      std::string(400, '9'),
      "[" + std::string(10000, '[') + std::string(10000, ']') + "]",
      "[" + std::string(10000, '[') + std::string(9999, ']') + "]",
  };
  for (const auto& c : cases) {
    bool accepted = nlohmann::json::accept(c);
    auto checked = app::check_json(c);
    EXPECT_EQ(checked.ok(), accepted) << "input: " << c.substr(0, 60);
    if (!checked) {
      EXPECT_FALSE(checked.error().empty());
      // Messages are reworded, so the library's "[json.exception" prefix must not reach the
      // caller.
      EXPECT_EQ(checked.error().find("[json.exception"), std::string::npos) << checked.error();
    }
  }
}

TEST(JsonCheck, AgreesWithTheFullReaderOnDamagedDocuments) {
  const std::string base =
      "[{\"id\":\"n1\",\"type\":\"prompt\",\"position\":{\"x\":-12.5,\"y\":3e2},"
      "\"data\":{\"label\":\"caf\xc3\xa9 \\u00e9 \\ud83d\\ude00\",\"ok\":true,\"none\":null}}]";
  ASSERT_TRUE(nlohmann::json::accept(base));
  const std::string alphabet = "{}[]\",:\\/ -+.eE0123456789tfnulu\x01\x7f\xc3\xa9\xed\xff";
  std::uint32_t seed = 12345;
  // A fixed seed makes every run produce the same 5000 documents, so a failing input reproduces.
  // Each call steps the state as `seed * 1103515245 + 12345` and returns it shifted right by 8.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  for (int round = 0; round < 5000; ++round) {
    std::string doc = base;
    // One to three edits per round. Each edit replaces, erases or inserts one byte at a random
    // position, drawing from JSON punctuation, digits, literal letters and bytes that are invalid
    // or unusual in UTF-8.
    for (int edits = 1 + next() % 3; edits > 0; --edits) {
      std::size_t at = next() % doc.size();
      switch (next() % 3) {
        case 0:
          doc[at] = alphabet[next() % alphabet.size()];
          break;
        case 1:
          doc.erase(at, 1);
          break;
        default:
          doc.insert(at, 1, alphabet[next() % alphabet.size()]);
      }
    }
    // `doc.size()` can't reach zero inside the loop, since the base is far longer than the three
    // bytes at most erased, so the modulo at the top is always defined.
    EXPECT_EQ(app::check_json(doc).ok(), nlohmann::json::accept(doc)) << doc;
  }
}

// The reader takes a NUL byte as the end of the input and ignores what follows; a saved
// document is one JSON text and nothing after it, so the check refuses every NUL.
TEST(JsonCheck, RefusesWhatFollowsANulByte) {
  const std::string cases[] = {std::string("{}\0junk", 7), std::string("5\0", 2),
                               std::string("[1]\n\0", 5)};
  for (const auto& c : cases) {
    // The reference accepts these inputs, so here the check deliberately disagrees with it.
    ASSERT_TRUE(nlohmann::json::accept(c));
    auto checked = app::check_json(c);
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().find("expected end of input"), std::string::npos) << checked.error();
  }
  EXPECT_EQ(app::check_json(std::string("[1]\n\0", 5)).error(),
            "parse error at line 2, column 1: syntax error while parsing value - invalid literal; "
            "last read: '<U+0000>'; expected end of input");
}

}  // namespace
