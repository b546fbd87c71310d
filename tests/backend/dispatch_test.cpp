/*
 * Tests the command dispatch layer. The command table's names are found exactly and near misses
 * are answered "not found". The JSON argument readers word type and range mismatches in a fixed
 * form. A Frame names the key and command when an argument is missing or mistyped, and replies
 * with the first failure only once.
 */
#include "main/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/frame.hpp"
#include "support/harness.hpp"

namespace {

using nlohmann::json;

TEST(CommandNames, TakesExactlyTheTableNames) {
  // Every name in the 26-entry table must resolve to its own entry and be 8 to 22 characters long.
  EXPECT_EQ(app::command_table().size(), 26u);
  for (const auto& c : app::command_table()) {
    EXPECT_EQ(app::find_command(c.name), &c) << c.name;
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 22u);
  }
}

TEST(CommandNames, NearMissesAreAnsweredNotFound) {
  app::Services services;  // no runtime: every command runs inline
  // A changed case, trailing space, extra or missing suffix, empty name or longer name must all
  // miss. Each is answered "Command <name> not found".
  for (const char* name : {"Get_flow", "get_flow ", "get_flows", "get_fl", "",
                           "get_all_flows_metadata_x", "dialog.confirm_but_not_a_command"}) {
    auto a = test::call(services, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, std::string("Command ") + name + " not found");
  }
}

struct ReadCase {
  const char* name;
  json value;
  // Turns one reader's result into its mismatch text, so readers of different types share one
  // table.
  std::string (*read)(const json&);
  std::string want;  // the mismatch text, or "" when it reads
};

// The mismatch text, or "" when the value reads.
template <class T>
std::string mismatch(const app::Read<T>& r) {
  // A `Read<T>` tests true on success and otherwise carries the mismatch text.
  return r ? std::string() : r.error();
}
std::string as_text(const json& v) { return mismatch(app::read_text(v)); }
std::string as_i64(const json& v) { return mismatch(app::read_i64(v)); }
std::string as_u32(const json& v) { return mismatch(app::read_u32(v)); }
std::string as_bool(const json& v) { return mismatch(app::read_bool(v)); }

TEST(ArgumentReaders, WordTheMismatchLikeTheJsonReader) {
  // Only JSON integers read as i64, so even 5.0 is refused as a floating point.
  // 9223372036854775808, one past the i64 maximum, is an invalid value rather than an invalid
  // type. u32 accepts 0 to 4294967295. Strings are quoted with their quotes and newlines escaped.
  const ReadCase cases[] = {
      {"text from null", nullptr, as_text, "invalid type: null, expected a string"},
      {"text from number", 5, as_text, "invalid type: integer `5`, expected a string"},
      {"text from object", json::object(), as_text, "invalid type: map, expected a string"},
      {"text from array", json::array(), as_text, "invalid type: sequence, expected a string"},
      {"text from bool", true, as_text, "invalid type: boolean `true`, expected a string"},
      {"i64 from text", "5", as_i64, "invalid type: string \"5\", expected i64"},
      {"i64 from fraction", 1.5, as_i64, "invalid type: floating point `1.5`, expected i64"},
      {"i64 from whole float", 5.0, as_i64, "invalid type: floating point `5.0`, expected i64"},
      {"i64 too large", json::parse("9223372036854775808"), as_i64,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 negative", -7, as_i64, ""},
      {"u32 negative", -1, as_u32, "invalid value: integer `-1`, expected u32"},
      {"u32 too large", json::parse("4294967296"), as_u32,
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 largest", json::parse("4294967295"), as_u32, ""},
      {"bool from text", "yes", as_bool, "invalid type: string \"yes\", expected a boolean"},
      {"quotes escaped", "a\"b\n", as_i64, "invalid type: string \"a\\\"b\\n\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.want) << c.name;
}

TEST(Frame, MissingAndMistypedArgumentsGetTheHostTexts) {
  // `id` has the wrong type, `ok` is fine, and `name` is absent.
  json args = {{"id", 5}, {"ok", "fine"}};
  std::string replied;
  app::Frame frame("get_flow", args, nullptr,
                   [&](app::Outcome o) { replied = o.error.value_or(""); });
  const std::string missing =
      "invalid args `name` for command `get_flow`: command get_flow missing required key name";
  auto name = frame.text("name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), missing);
  auto id = frame.text("id");
  ASSERT_FALSE(id);
  EXPECT_EQ(
      id.error(),
      "invalid args `id` for command `get_flow`: invalid type: integer `5`, expected a string");
  // Reads still work after earlier failures.
  auto ok = frame.text("ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "fine");
  // The first failure in reading order is the reply, once.
  EXPECT_TRUE(frame.refused());
  // The reply holds the first failure (the missing `name`), not the later `id` mismatch.
  EXPECT_EQ(replied, missing);
  EXPECT_TRUE(frame.answered());
}

}  // namespace
