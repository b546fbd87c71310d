/*
 * Tests the poisoning mutex, and how every database command answers once the database lock is
 * poisoned. `PoisonMutex` becomes poisoned only when a held guard is destroyed by an exception
 * leaving the guard's own scope, and after that `lock()` fails for good. The fixture test poisons
 * the backend's database and runs each command twice. It compares the reply, the log and standard
 * output against a table, because the commands word and report the same failure differently.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "db/poison.hpp"
#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

TEST(PoisonMutex, OnlyAHolderEndingAbnormallyPoisonsIt) {
  // The protected value starts at 1; `lock()` returns something that tests false on failure and
  // dereferences twice to the value.
  db::PoisonMutex<int> m(1);
  {
    auto held = m.lock();
    ASSERT_TRUE(held);
    **held = 2;
  }
  EXPECT_FALSE(m.poisoned()) << "a normal release";

  // Taken and released inside a destructor that runs during unwinding: still a normal release.
  struct Cleanup {
    db::PoisonMutex<int>& m;
    // This guard is made and destroyed while another exception unwinds, but it does not end by
    // that exception, so it must not poison.
    ~Cleanup() { auto held = m.lock(); }
  };
  try {
    Cleanup cleanup{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());

  try {
    auto held = m.lock();
    // The guard is alive when this throws, so the unwinding destroys it: this is the one case that
    // poisons.
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Three more tries all fail, so a failed `lock()` does not clear the poisoned state.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.lock()) << "stays poisoned";
}

class PoisonedDb : public test::BackendTest {};

// One table row: a command, its arguments, and the exact reply, log line and printed output
// expected from it.
struct LockCase {
  const char* command;
  json args;
  std::string reply;
  std::string logged;   // "" when nothing is logged
  std::string printed;  // standard output of the call
};

TEST_F(PoisonedDb, EveryDatabaseCommandAnswersItsLockTextForTheRestOfTheRun) {
  const std::string p = "poisoned lock: another task failed inside";
  // Most commands reply with the bare poisoned text. The settings commands prefix it, and
  // `get_all_flows_metadata` has its own text. Only some commands log, and fewer print.
  const LockCase cases[] = {
      {"save_flow",
       {{"id", "f"}, {"name", "n"}, {"data", "{}"}},
       p,
       "Failed to acquire DB lock: " + p,
       ""},
      {"get_flow", {{"id", "f"}}, p, "", ""},
      {"get_all_flows",
       {},
       p,
       "Failed to acquire DB lock in get_all_flows: " + p,
       "=== GET_ALL_FLOWS COMMAND CALLED ===\n=== DB LOCK ERROR: " + p + " ===\n"},
      {"get_all_flows_metadata", {}, "Failed to lock database", "", ""},
      {"delete_flow", {{"id", "f"}}, p, "", ""},
      {"save_chat",
       {{"id", "c"}, {"flowId", "f"}, {"messages", "[]"}},
       p,
       "Failed to acquire DB lock for chat: " + p,
       ""},
      {"get_chat", {{"id", "c"}}, p, "", ""},
      {"list_chats_for_flow", {{"flowId", "f"}}, p, "", ""},
      {"delete_chat", {{"id", "c"}}, p, "", ""},
      {"save_setting",
       {{"key", "openai_api_key"}, {"value", "sk-secret"}},
       "Failed to acquire DB lock during save_setting: " + p,
       "Failed to acquire DB lock during save_setting: " + p,
       "save_setting command called for key: openai_api_key\n"},
      {"get_setting",
       {{"key", "k"}},
       "Failed to acquire DB lock during get_setting: " + p,
       "Failed to acquire DB lock during get_setting: " + p,
       "get_setting command called for key: k\n"},
      {"get_all_settings",
       {},
       "Failed to acquire DB lock during get_all_settings: " + p,
       "Failed to acquire DB lock during get_all_settings: " + p,
       "get_all_settings command called\n"},
      {"save_prompt",
       {{"name", "n"},
        {"prompt", "p"},
        {"modelProvider", "ollama"},
        {"model", "m"},
        {"modelConfig", "{}"}},
       p,
       "",
       ""},
      {"get_all_prompts", {}, p, "", ""},
      {"delete_prompt", {{"id", 1}}, p, "", ""},
  };
  // Poisoned before any call, so no command in the table ever gets the lock.
  backend.poison_db();
  std::vector<std::string> logged;
  // Two rounds show the answer does not change after the first failure. The log is therefore
  // expected to hold each logged line twice, in table order.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // Rows written with `{}` hold a null json, so they are turned into an empty object before
      // the call.
      json args = c.args.is_null() ? json::object() : c.args;
      auto [a, printed] = call_printing(c.command, args);
      EXPECT_FALSE(a.ok) << c.command;
      EXPECT_EQ(a.payload, c.reply) << c.command;
      EXPECT_EQ(printed, c.printed) << c.command;
      if (!c.logged.empty()) logged.push_back(c.logged);
    }
  }
  EXPECT_EQ(home().log_messages(), logged);

  // The save commands' own checks still come first.
  auto refused = call("save_flow", {{"id", ""}, {"name", "n"}, {"data", "{}"}});
  // An empty id is refused before the lock is tried, so this check's own text wins over the
  // poisoned-lock text.
  EXPECT_EQ(refused.payload, "Flow ID cannot be empty");
}

}  // namespace
