#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;

class FlowCommands : public ::testing::Test {
 protected:
  void SetUp() override { services = backend.start(); }
  test::Answer call(const std::string& name, json args = json::object()) {
    return test::call(services, name, std::move(args));
  }
  test::Backend backend;
  app::Services services;
};

TEST_F(FlowCommands, SavedFlowReadsBackWithItsFieldsInOrder) {
  auto saved = call("save_flow", {{"id", "f1"}, {"name", "First"}, {"data", "[{\"id\":\"n1\"}]"}});
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload, "null");

  auto got = call("get_flow", {{"id", "f1"}});
  ASSERT_TRUE(got.ok) << got.payload;
  auto flow = got.json();
  EXPECT_EQ(flow["data"], "[{\"id\":\"n1\"}]");
  EXPECT_EQ(flow["created_at"], flow["updated_at"]);
  EXPECT_EQ(got.payload.rfind("{\"id\":\"f1\",\"name\":\"First\",\"data\":\"[{\\\"id\\\":\\\"n1\\\"}]\",\"created_at\":", 0), 0u)
      << got.payload;
}

}  // namespace
