// Listings are written straight from the rows: each text and record must come out exactly as
// the reply's JSON writer would put it.

#include "main/records_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(RecordsJson, TextsAsTheWriterPutsThem) {
  std::string every_byte;
  for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
  const std::string texts[] = {
      "",
      "plain",
      every_byte,
      std::string("nul \0 inside", 12),
      "quote \" back \\ slash / del \x7f",
      "Grüße 世界 😀",
      "\xff not UTF-8",
      "cut \xe4\xb8",
      "encoded surrogate \xed\xa0\x80 and more",
      "overlong \xc0\x80",
  };
  for (const auto& text : texts) {
    std::string ours;
    app::append_json_text(ours, text);
    EXPECT_EQ(ours, app::to_json_text(app::Json(text))) << text;
  }
}

TEST(RecordsJson, AFlowAsItsRecord) {
  const db::Flow flows[] = {
      {"00000000-0000-4000-8000-000000000001", "Flow \"one\"\n", "", 0, 0},
      {"id", "naïve", "[1,2]", -9223372036854775807 - 1, 9223372036854775807},
  };
  for (const auto& f : flows) {
    std::string ours;
    app::append_flow_json(ours, f.id, f.name, f.data, f.created_at, f.updated_at);
    EXPECT_EQ(ours, app::to_json_text(app::to_json(f)));
  }
}

TEST(RecordsJson, EachRecordKeepsItsFieldsInDeclaredOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {app::to_json_text(app::to_json(db::Flow{"f", "n", "{}", 1, 2})),
       R"({"id":"f","name":"n","data":"{}","created_at":1,"updated_at":2})"},
      {app::to_json_text(app::to_json(db::Chat{"c", "f", "[]", 3, 4})),
       R"({"id":"c","flow_id":"f","messages":"[]","created_at":3,"updated_at":4})"},
      {app::to_json_text(app::to_json(db::Setting{"s", "theme", "dark", 5})),
       R"({"id":"s","key":"theme","value":"dark","updated_at":5})"},
      {app::to_json_text(
           app::to_json(db::Prompt{7, "p", "Say hi", "ollama", "llama3", "{}", 8, 9})),
       R"({"id":7,"name":"p","prompt":"Say hi","model_provider":"ollama","model":"llama3",)"
       R"("model_config":"{}","created_at":8,"updated_at":9})"},
      {app::to_json_text(
           app::to_json(std::vector<db::Setting>{{"a", "k", "v", 1}, {"b", "l", "w", 2}})),
       R"([{"id":"a","key":"k","value":"v","updated_at":1},{"id":"b","key":"l","value":"w","updated_at":2}])"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
