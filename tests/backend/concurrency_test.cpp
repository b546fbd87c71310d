/*
 * Runs many save commands at once through a test backend, then reads every flow and setting back
 * to check that each write landed whole and that nothing was logged. A second test holds an
 * exclusive transaction on the database file from a separate raw connection and checks that a save
 * waits for it instead of failing. `test::send` returns a future for each command. `test::call` is
 * used for the reads that follow.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

// Documents big enough that an interleaved write would show as a mixed body.
std::string document(int n) {
  // Each of the 2000 items carries `n`, so a flow whose data got mixed with another task's would
  // fail the comparison at the end. The dumped JSON text is stored as the flow's `data` string.
  json items = json::array();
  for (int i = 0; i < 2000; ++i)
    items.push_back("task-" + std::to_string(n) + "-item-" + std::to_string(i));
  return items.dump();
}

TEST(Concurrency, ThirtyTwoTasksSavingFlowsAndSettingsAllLandWhole) {
  test::Backend backend(8);
  const auto& services = backend.start();
  std::vector<std::future<test::Answer>> pending;
  for (int n = 0; n < 32; ++n) {
    // Even `n` saves a flow and odd `n` saves a setting, giving 16 of each.
    if (n % 2 == 0) {
      pending.push_back(test::send(services, "save_flow",
                                   {{"id", "flow-" + std::to_string(n)},
                                    {"name", "Flow " + std::to_string(n)},
                                    {"data", document(n)}}));
    } else {
      // Odd keys alternate between two shapes. For example, n=5 gives "key5_api_key" and n=7 gives
      // "plain7", so eight keys end in "_api_key" and eight are plain.
      std::string key =
          n % 4 == 1 ? "key" + std::to_string(n) + "_api_key" : "plain" + std::to_string(n);
      pending.push_back(test::send(services, "save_setting",
                                   {{"key", key}, {"value", "value-" + std::to_string(n)}}));
    }
  }
  for (auto& p : pending) {
    // The bounded wait makes a hung command fail the test here, rather than blocking forever
    // inside `get`.
    ASSERT_EQ(p.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto a = p.get();
    EXPECT_TRUE(a.ok) << a.payload;
  }

  for (int n = 0; n < 32; n += 2) {
    auto flow = test::call(services, "get_flow", {{"id", "flow-" + std::to_string(n)}}).json();
    EXPECT_EQ(flow["name"], "Flow " + std::to_string(n));
    // The stored data is compared with a freshly built `document(n)`, so any interleaved or
    // truncated write shows up.
    EXPECT_EQ(flow["data"], document(n));
  }
  auto settings = test::call(services, "get_all_settings").json();
  // Exactly 16 settings means no odd-`n` save was lost or duplicated.
  EXPECT_EQ(settings.size(), 16u);
  for (int n = 1; n < 32; n += 2) {
    std::string key =
        n % 4 == 1 ? "key" + std::to_string(n) + "_api_key" : "plain" + std::to_string(n);
    // The payload is the raw JSON reply, hence the surrounding quotes on the expected value.
    EXPECT_EQ(test::call(services, "get_setting", {{"key", key}}).payload,
              "\"value-" + std::to_string(n) + "\"");
  }
  EXPECT_EQ(test::call(services, "get_all_flows_metadata").json().size(), 16u);
  // None of the 32 concurrent commands may have produced a log message.
  EXPECT_TRUE(backend.home().log_messages().empty());
}

TEST(Concurrency, AWriterHoldingTheFileIsWaitedFor) {
  test::Backend backend(2);
  const auto& services = backend.start();
  // A second connection to the same file, outside the backend.
  test::RawDb other(backend.home().db_path());
  // The exclusive transaction keeps the backend's save from writing until the COMMIT below.
  other.exec("BEGIN EXCLUSIVE");
  auto pending = test::send(services, "save_flow", {{"id", "f"}, {"name", "n"}, {"data", "{}"}});
  // Still unanswered after 300 ms shows the save is waiting on the lock, not failing at once.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "answered while another connection held the file";
  // Releasing the lock must let the waiting save finish, and succeed, within 10 s.
  other.exec("COMMIT");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto a = pending.get();
  EXPECT_TRUE(a.ok) << a.payload;
}

}  // namespace
