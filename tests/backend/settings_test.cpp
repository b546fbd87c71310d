#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "main/setting_id.hpp"
#include "platform/protect.hpp"
#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

class Settings : public test::BackendTest {
 protected:
  std::string stored(const std::string& key) {
    return raw().one("SELECT value FROM settings WHERE key = '" + key + "'");
  }
};

TEST(SettingId, ReversesTheRandomBytesAndSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // UUID byte i is random byte 15 - i: 0f0e0d0c-0b0a-0908-0706-050403020100 before the bits.
  EXPECT_EQ(app::uuid_v4_text(bytes), "0f0e0d0c-0b0a-4908-8706-050403020100");
  bytes.fill(0xff);
  EXPECT_EQ(app::uuid_v4_text(bytes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST_F(Settings, SavingAKeyAgainReplacesItsRowWithANewId) {
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto [first, printed] =
      call_printing("save_setting", {{"key", "ollama_address"}, {"value", "http://h:1"}});
  ASSERT_TRUE(first.ok) << first.payload;
  EXPECT_EQ(first.payload, "null");
  EXPECT_EQ(printed,
            "save_setting command called for key: ollama_address\n"
            "Setting saved successfully: ollama_address\n");
  auto before = call("get_all_settings").json();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(std::regex_match(before[0]["id"].get<std::string>(), uuid)) << before[0]["id"];

  ASSERT_TRUE(call("save_setting", {{"key", "ollama_address"}, {"value", "http://h:2"}}).ok);
  auto after = call("get_all_settings");
  auto rows = after.json();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0]["id"], before[0]["id"]);
  EXPECT_TRUE(std::regex_match(rows[0]["id"].get<std::string>(), uuid));
  EXPECT_GE(rows[0]["updated_at"], before[0]["updated_at"]);
  EXPECT_EQ(after.payload,
            "[{\"id\":" + rows[0]["id"].dump() +
                ",\"key\":\"ollama_address\",\"value\":\"http://h:2\",\"updated_at\":" +
                rows[0]["updated_at"].dump() + "}]");
}

TEST_F(Settings, AbsentKeysAreNullAndCaseMatters) {
  auto [absent, printed] = call_printing("get_setting", {{"key", "never"}});
  EXPECT_TRUE(absent.ok);
  EXPECT_EQ(absent.payload, "null");
  EXPECT_EQ(printed,
            "get_setting command called for key: never\nSetting retrieved successfully: never\n");

  auto [empty, listed] = call_printing("get_all_settings");
  EXPECT_EQ(empty.payload, "[]");
  EXPECT_EQ(listed,
            "get_all_settings command called\nAll settings retrieved successfully, count: 0\n");

  ASSERT_TRUE(call("save_setting", {{"key", "Theme"}, {"value", "dark"}}).ok);
  ASSERT_TRUE(call("save_setting", {{"key", "theme"}, {"value", "light"}}).ok);
  EXPECT_EQ(call("get_setting", {{"key", "Theme"}}).payload, "\"dark\"");
  EXPECT_EQ(call("get_setting", {{"key", "theme"}}).payload, "\"light\"");
  EXPECT_EQ(call("get_setting", {{"key", "theme "}}).payload, "null");
  EXPECT_EQ(call("get_all_settings").json().size(), 2u);
}

TEST_F(Settings, ApiKeysAreProtectedAtRestAndRepliedPlain) {
  const std::string secret = "sk-live-0123456789abcdef";
  std::string out;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(call("save_setting", {{"key", "openai_api_key"}, {"value", secret}}).ok);
  ASSERT_TRUE(call("save_setting", {{"key", "gemini_api_key"}, {"value", ""}}).ok);
  auto one = call("get_setting", {{"key", "openai_api_key"}});
  auto all = call("get_all_settings");
  out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(one.payload, "\"" + secret + "\"");
  std::map<std::string, std::string> values;
  for (const auto& s : all.json()) values[s["key"]] = s["value"];
  EXPECT_EQ(values["openai_api_key"], secret);
  EXPECT_EQ(values["gemini_api_key"], "");

  std::string at_rest = stored("openai_api_key");
  EXPECT_EQ(at_rest.find(secret), std::string::npos) << "stored in clear: " << at_rest;
  EXPECT_TRUE(platform::is_protected(at_rest)) << at_rest;
  EXPECT_EQ(stored("gemini_api_key"), "") << "an empty key stays empty";
  EXPECT_EQ(out.find(secret), std::string::npos) << out;

  // The file of the key sits outside the data folder and only its owner may read it.
  struct stat st {};
  ASSERT_EQ(::stat(home().key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // An ordinary setting is kept in clear.
  ASSERT_TRUE(call("save_setting", {{"key", "ollama_address"}, {"value", "http://x"}}).ok);
  EXPECT_EQ(stored("ollama_address"), "http://x");
}

TEST_F(Settings, AKeyStoredInClearIsRepliedUnchangedUntilItsNextSave) {
  raw().exec(
      "INSERT INTO settings VALUES ('0123456789abcdef0123456789abcdef', 'anthropic_api_key', "
      "'sk-ant-clear', 5)");
  EXPECT_EQ(call("get_setting", {{"key", "anthropic_api_key"}}).payload, "\"sk-ant-clear\"");
  EXPECT_EQ(call("get_all_settings").json()[0]["value"], "sk-ant-clear");
  ASSERT_TRUE(call("save_setting", {{"key", "anthropic_api_key"}, {"value", "sk-ant-clear"}}).ok);
  EXPECT_TRUE(platform::is_protected(stored("anthropic_api_key")));
  EXPECT_EQ(call("get_setting", {{"key", "anthropic_api_key"}}).payload, "\"sk-ant-clear\"");
}

TEST_F(Settings, AValueProtectedUnderAnotherUsersKeyFailsToRead) {
  const std::string secret = "pplx-secret-value";
  ASSERT_TRUE(call("save_setting", {{"key", "perplexity_api_key"}, {"value", secret}}).ok);
  ASSERT_TRUE(call("save_setting", {{"key", "ollama_address"}, {"value", "http://x"}}).ok);
  // Another account's key: the same database file, a different key file.
  {
    std::ofstream key(home().key_path(), std::ios::binary | std::ios::trunc);
    key << std::string(32, 'z');
  }
  ::testing::internal::CaptureStdout();
  auto one = call("get_setting", {{"key", "perplexity_api_key"}});
  auto all = call("get_all_settings");
  auto plain = call("get_setting", {{"key", "ollama_address"}});
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.payload.rfind("Error getting setting perplexity_api_key: ", 0), 0u) << one.payload;
  EXPECT_GT(one.payload.size(), std::string("Error getting setting perplexity_api_key: ").size());
  EXPECT_FALSE(all.ok);
  EXPECT_EQ(all.payload.rfind("Error getting all settings: ", 0), 0u) << all.payload;
  EXPECT_EQ(plain.payload, "\"http://x\"");
  EXPECT_EQ(home().log_messages(), (std::vector<std::string>{one.payload, all.payload}));
  EXPECT_EQ(out,
            "get_setting command called for key: perplexity_api_key\n"
            "get_all_settings command called\n"
            "get_setting command called for key: ollama_address\n"
            "Setting retrieved successfully: ollama_address\n");
  for (const auto& text : {one.payload, all.payload, home().log_text(), out})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(Settings, AFailedSaveKeepsTheOldRowAndLogsItsReply) {
  ASSERT_TRUE(call("save_setting", {{"key", "k"}, {"value", "old"}}).ok);
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'no room'); END");
  auto [a, printed] = call_printing("save_setting", {{"key", "k"}, {"value", "new-value"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Error saving setting k: no room");
  EXPECT_EQ(printed, "save_setting command called for key: k\n");
  EXPECT_EQ(home().log_messages(), std::vector<std::string>{"Error saving setting k: no room"});
  EXPECT_EQ(call("get_setting", {{"key", "k"}}).payload, "\"old\"");
}

TEST_F(Settings, AnUnreadableRowFailsTheReadsWithTheirTexts) {
  raw().exec(
      "DROP TABLE settings; CREATE TABLE settings (id TEXT, key TEXT, value BLOB, updated_at "
      "INTEGER);"
      "INSERT INTO settings VALUES ('i', 'k', NULL, 1)");
  auto one = call("get_setting", {{"key", "k"}});
  EXPECT_EQ(one.payload,
            "Error getting setting k: Invalid column type Null at index: 0, name: value");
  auto all = call("get_all_settings");
  EXPECT_EQ(all.payload,
            "Error getting all settings: Invalid column type Null at index: 2, name: value");
  EXPECT_EQ(home().log_messages(), (std::vector<std::string>{one.payload, all.payload}));
}

}  // namespace
