/*
 * Drives backend commands through test::BackendTest with arguments they must refuse, and with
 * extra or integer arguments they must accept. Each refusal is compared with the exact reply text
 * built by missing or mistyped. The first test then checks that no table gained a row, nothing was
 * printed and no logs folder was made. The second test shows that unknown keys are ignored and
 * that delete_prompt takes negative integers too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

class Arguments : public test::BackendTest {};

// One refused call: the command name, its arguments and the full error text it must reply with.
struct ArgCase {
  const char* command;
  json args;
  std::string reply;
};

// The reply for an absent key names the key twice, once in the shared prefix and once in the
// cause. For example, missing("get_setting", "key") gives "invalid args `key` for command
// `get_setting`: command get_setting missing required key key".
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}
// The reply for a key that is present but of the wrong type or value; cause is the text after the
// shared prefix, such as "invalid type: null, expected a string".
std::string mistyped(const std::string& command, const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

TEST_F(Arguments, RefusedArgumentsWriteNothingLogNothingPrintNothing) {
  const json prompt = {{"name", "n"},
                       {"prompt", "p"},
                       {"modelProvider", "ollama"},
                       {"model", "m"},
                       {"modelConfig", "{}"}};
  // Copies the complete base prompt and drops one key, so each case differs from a valid call in
  // one place only.
  auto without = [](json j, const char* key) {
    j.erase(key);
    return j;
  };
  auto with = [](json j, const char* key, json v) {
    j[key] = std::move(v);
    return j;
  };
  // Keys are checked in their camelCase form, so save_chat given flow_id still reports flowId
  // missing. delete_prompt wants an i64, so a numeric string, a fraction and an integer beyond the
  // i64 range are each refused, the last with "invalid value" rather than "invalid type".
  const ArgCase cases[] = {
      {"save_flow", {{"id", "f"}, {"data", "{}"}}, missing("save_flow", "name")},
      {"save_flow", {{"data", "{}"}}, missing("save_flow", "id")},
      {"save_flow",
       {{"id", nullptr}, {"name", "n"}, {"data", "{}"}},
       mistyped("save_flow", "id", "invalid type: null, expected a string")},
      {"save_flow",
       {{"id", "f"}, {"name", "n"}, {"data", json::object()}},
       mistyped("save_flow", "data", "invalid type: map, expected a string")},
      {"save_chat",
       {{"id", "c"}, {"flow_id", "f"}, {"messages", "[]"}},
       missing("save_chat", "flowId")},
      {"get_flow",
       {{"id", 5}},
       mistyped("get_flow", "id", "invalid type: integer `5`, expected a string")},
      {"list_chats_for_flow", json::object(), missing("list_chats_for_flow", "flowId")},
      {"save_setting",
       {{"key", "k"}, {"value", 5}},
       mistyped("save_setting", "value", "invalid type: integer `5`, expected a string")},
      {"save_setting", {{"value", "v"}}, missing("save_setting", "key")},
      {"get_setting", json::object(), missing("get_setting", "key")},
      {"save_prompt", without(prompt, "model"), missing("save_prompt", "model")},
      {"save_prompt", with(prompt, "modelConfig", {{"temperature", 0.5}}),
       mistyped("save_prompt", "modelConfig", "invalid type: map, expected a string")},
      {"delete_prompt",
       {{"id", "5"}},
       mistyped("delete_prompt", "id", "invalid type: string \"5\", expected i64")},
      {"delete_prompt",
       {{"id", 1.5}},
       mistyped("delete_prompt", "id", "invalid type: floating point `1.5`, expected i64")},
      {"delete_prompt",
       {{"id", json::parse("9223372036854775808")}},
       mistyped("delete_prompt", "id",
                "invalid value: integer `9223372036854775808`, expected i64")},
      {"delete_prompt", json::object(), missing("delete_prompt", "id")},
  };
  for (const auto& c : cases) {
    // call_printing returns the reply together with whatever the call printed.
    auto [a, printed] = call_printing(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.payload, c.reply) << c.command << " " << c.args.dump();
    // A refused call must print nothing at all.
    EXPECT_EQ(printed, "") << c.command;
  }
  // Once all the refusals have run, each table must still be empty.
  auto db = raw();
  for (const char* table : {"flows", "chats", "settings", "prompts"})
    EXPECT_EQ(db.one(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  // A refused call must not even create the logs folder under the data directory.
  EXPECT_FALSE(std::filesystem::exists(home().data_dir() / "logs"));
}

TEST_F(Arguments, ExtraKeysAreIgnoredAndIntegersRun) {
  auto saved = call("save_flow",
                    {{"state", "ignored"}, {"id", "f"}, {"name", "n"}, {"data", "{}"}, {"x", 1}});
  EXPECT_TRUE(saved.ok) << saved.payload;
  // A JSON integer is accepted where an i64 is expected, and deleting an id that was never saved
  // still succeeds with the reply null.
  auto deleted = call("delete_prompt", {{"id", 5}});
  EXPECT_TRUE(deleted.ok) << deleted.payload;
  EXPECT_EQ(deleted.payload, "null");
  EXPECT_TRUE(call("delete_prompt", {{"id", -3}}).ok);
}

}  // namespace
