#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::Error;
using platform::Result;

Result<int> half(int n) {
  if (n % 2) return Error{"odd: " + std::to_string(n)};
  return n / 2;
}

Result<void> even(int n) {
  if (n % 2) return platform::failure("odd");
  return {};
}

struct Case {
  int input;
  bool ok;
  const char* error;
};

TEST(ResultTest, AValueOrItsFailureText) {
  const Case cases[] = {{4, true, ""}, {0, true, ""}, {3, false, "odd: 3"}};
  for (const auto& c : cases) {
    auto r = half(c.input);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (c.ok)
      EXPECT_EQ(*r, c.input / 2);
    else
      EXPECT_EQ(r.error(), c.error);

    auto v = even(c.input);
    EXPECT_EQ(v.ok(), c.ok) << c.input;
    if (!c.ok) {
      EXPECT_EQ(v.error(), "odd");
    }
  }
}

TEST(ResultTest, HoldsMoveOnlyValuesAndGivesThemUp) {
  Result<std::unique_ptr<std::string>> r = std::make_unique<std::string>("kept");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value(), "kept");
  auto taken = std::move(r).value();
  EXPECT_EQ(*taken, "kept");

  Result<std::string> text = std::string("abc");
  EXPECT_EQ(text->size(), 3u);
  const auto& view = text;
  EXPECT_EQ(*view, "abc");
}

}  // namespace
