/*
 * Exercises save_prompt, get_all_prompts and delete_prompt through the backend test harness,
 * checking replies both as raw payload text and as parsed JSON. The fixture's save helper fixes
 * provider and model, so tests vary only name, text and config. Tests also reach the prompts table
 * directly to pin timestamps or drop it, showing how ordering and database errors surface in
 * replies.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

class Prompts : public test::BackendTest {
 protected:
  test::Answer save(const std::string& name, const std::string& text,
                    const std::string& config = "{}") {
    return call("save_prompt", {{"name", name},
                                {"prompt", text},
                                {"modelProvider", "ollama"},
                                {"model", "llama3"},
                                {"modelConfig", config}});
  }
};

TEST_F(Prompts, SavedPromptsListNewestFirstWithTheirFieldsInOrder) {
  // The config is JSON text, but the listing returns it as a string, which is why the expected row
  // quotes it with json(config).dump().
  const std::string config = "{\"temperature\":0.7,\"max_tokens\":256,\"a\":[1,2]}";
  auto [saved, printed] = call_printing("save_prompt", {{"name", "Summary"},
                                                        {"prompt", "Sum up"},
                                                        {"modelProvider", "openai"},
                                                        {"model", "gpt-4o"},
                                                        {"modelConfig", config}});
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload, "null");
  ASSERT_TRUE(save("Second", "two").ok);
  ASSERT_TRUE(save("Third", "three").ok);
  // Saves in one test can land in the same second, so created_at is set to 10, 30 and 20 to make
  // the newest-first order Second, Third, Summary certain.
  raw().exec(
      "UPDATE prompts SET created_at = 10, updated_at = 10 WHERE name = 'Summary';"
      "UPDATE prompts SET created_at = 30, updated_at = 30 WHERE name = 'Second';"
      "UPDATE prompts SET created_at = 20, updated_at = 20 WHERE name = 'Third'");

  auto listed = call("get_all_prompts");
  ASSERT_TRUE(listed.ok);
  auto rows = listed.json();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "Second");
  EXPECT_EQ(rows[1]["name"], "Third");
  EXPECT_EQ(rows[2]["name"], "Summary");
  // Compares the last row's exact text from its final "{\"id\":", which pins the key order id,
  // name, prompt, model_provider, model, model_config, created_at, updated_at.
  EXPECT_EQ(listed.payload.substr(listed.payload.rfind("{\"id\":")),
            "{\"id\":1,\"name\":\"Summary\",\"prompt\":\"Sum up\",\"model_provider\":\"openai\","
            "\"model\":\"gpt-4o\",\"model_config\":" +
                json(config).dump() + ",\"created_at\":10,\"updated_at\":10}]");
  EXPECT_EQ(printed, "") << "the prompt commands print nothing";
  EXPECT_FALSE(std::filesystem::exists(home().data_dir() / "logs"));
}

TEST_F(Prompts, TimesAreEqualAndIdsAreNeverReused) {
  ASSERT_TRUE(save("a", "1").ok);
  ASSERT_TRUE(save("b", "2").ok);
  auto rows = call("get_all_prompts").json();
  for (const auto& r : rows) {
    // A fresh save sets both times to the same value, within 5 s of the current Unix time in
    // seconds.
    EXPECT_EQ(r["created_at"], r["updated_at"]);
    EXPECT_NEAR(r["created_at"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
  }
  ASSERT_TRUE(call("delete_prompt", {{"id", 2}}).ok);
  ASSERT_TRUE(save("c", "3").ok);
  std::set<std::int64_t> ids;
  for (const auto& r : call("get_all_prompts").json()) ids.insert(r["id"].get<std::int64_t>());
  // Deleting id 2 and saving again yields id 3, not 2, so a freed id is not handed out again.
  EXPECT_EQ(ids, (std::set<std::int64_t>{1, 3}));
}

TEST_F(Prompts, EmptyTextsAreStoredAndUnknownIdsDeleteQuietly) {
  auto a = call("save_prompt", {{"name", ""},
                                {"prompt", ""},
                                {"modelProvider", ""},
                                {"model", ""},
                                {"modelConfig", "not json at all"}});
  ASSERT_TRUE(a.ok) << a.payload;
  auto rows = call("get_all_prompts").json();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "");
  // The config is stored without being checked as JSON. The next call shows that an id matching no
  // row still replies ok with null.
  EXPECT_EQ(rows[0]["model_config"], "not json at all");
  auto gone = call("delete_prompt", {{"id", 999}});
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.payload, "null");
  ASSERT_TRUE(call("delete_prompt", {{"id", rows[0]["id"]}}).ok);
  EXPECT_EQ(call("get_all_prompts").payload, "[]");
}

TEST_F(Prompts, AFailedStatementRepliesTheDatabaseMessage) {
  raw().exec("DROP TABLE prompts");
  // Each command's payload becomes the database's error message, unchanged.
  EXPECT_EQ(save("a", "b").payload, "no such table: prompts");
  EXPECT_EQ(call("get_all_prompts").payload, "no such table: prompts");
  EXPECT_EQ(call("delete_prompt", {{"id", 1}}).payload, "no such table: prompts");
}

}  // namespace
