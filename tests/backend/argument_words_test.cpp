/*
 * Checks that app::unexpected, app::invalid_type and host::wrong_arg describe every kind of JSON
 * value in the same words. The latter two wrap that shared description in their own fixed prefix
 * and "expected" suffix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/service.hpp"
#include "main/frame.hpp"

namespace {

// One JSON value, and the description all three builders must give it.
struct Case {
  nlohmann::json got;
  const char* words;
};

// The host's services and the program's commands word an unexpected argument alike.
TEST(ArgumentWords, ServicesAndCommandsDescribeAValueInTheSameWords) {
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-5, "integer `-5`"},
      {18446744073709551615ull, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {"a\"b\n", "string \"a\\\"b\\n\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& c : cases) {
    // Streaming the dump names the failing value in the report.
    EXPECT_EQ(app::unexpected(c.got), c.words) << c.got.dump();
    EXPECT_EQ(app::invalid_type(c.got, "a string"),
              std::string("invalid type: ") + c.words + ", expected a string");
    EXPECT_EQ(host::wrong_arg("fetch", "rid", "u32", c.got),
              std::string("invalid args `rid` for command `fetch`: invalid type: ") + c.words +
                  ", expected u32");
  }
}

}  // namespace
