/*
 * Drives the backend's flow and chat commands through the fixture's call helper and checks four
 * things: the exact reply text, the rows left in the flows and chats tables, the messages the
 * backend logs, and (through call_printing) what a command prints. Replies are compared as whole
 * strings, so field order and escaping are part of the contract. Timestamps vary between runs, so
 * they are either spliced in from the parsed reply or forced through raw() SQL. raw() is also used
 * to plant rows and triggers that make listing and insert steps fail. Tests rely on the store
 * holding only the rows each test saves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/backend_test.hpp"

namespace {

using nlohmann::json;

// Adds no members: call, call_printing, home and raw all come from test::BackendTest.
class FlowCommands : public test::BackendTest {};

TEST_F(FlowCommands, SavedFlowReadsBackWithItsFieldsInOrder) {
  // The flow's data is a JSON document passed as a string, so reading it back yields a string
  // field holding escaped JSON, as the expected text below shows.
  auto saved = call("save_flow", {{"id", "f1"}, {"name", "First"}, {"data", "[{\"id\":\"n1\"}]"}});
  ASSERT_TRUE(saved.ok) << saved.payload;
  // A successful save replies the JSON literal null, not the saved row.
  EXPECT_EQ(saved.payload, "null");

  auto got = call("get_flow", {{"id", "f1"}});
  ASSERT_TRUE(got.ok) << got.payload;
  auto flow = got.json();
  // A first save gives both timestamps the same value, and the next line allows 5 seconds of drift
  // from std::time, so they are whole seconds since the epoch.
  EXPECT_EQ(flow["created_at"], flow["updated_at"]);
  EXPECT_NEAR(flow["created_at"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
  // The whole text is compared, which fixes the order id, name, data, created_at, updated_at and
  // the compact form with no spaces. Timestamps are spliced in from the parsed reply.
  EXPECT_EQ(got.payload,
            "{\"id\":\"f1\",\"name\":\"First\",\"data\":\"[{\\\"id\\\":\\\"n1\\\"}]\","
            "\"created_at\":" +
                flow["created_at"].dump() + ",\"updated_at\":" + flow["updated_at"].dump() + "}");
  // Successful saves and reads log nothing.
  EXPECT_TRUE(home().log_messages().empty());
}

// The reply is written straight from the row; it must be the same text as the JSON writer's.
TEST_F(FlowCommands, GetFlowReplyIsTheWritersCompactText) {
  // Mixes a tab, double quotes, a backslash, a raw control byte and several multi-byte UTF-8
  // sequences, so every escaping rule of the reply is exercised.
  const std::string name =
      "Tab\there \"quoted\" back\\slash \x01 caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x99\x82";
  const std::string data = "[{\"id\":\"n\",\"t\":\"line\\nfeed \\u0000 \\\" \xe2\x80\xa9\"}]";
  ASSERT_TRUE(call("save_flow", {{"id", "w"}, {"name", name}, {"data", data}}).ok);
  auto got = call("get_flow", {{"id", "w"}});
  ASSERT_TRUE(got.ok) << got.payload;
  // ordered_json keeps field order, and dump() with no indent gives the library's compact text.
  // Equality means the hand-built reply escapes each character exactly as that writer does.
  EXPECT_EQ(got.payload, nlohmann::ordered_json::parse(got.payload).dump());
  // Decoding the reply gives back the original strings unchanged.
  EXPECT_EQ(got.json()["name"], name);
  EXPECT_EQ(got.json()["data"], data);
}

// One row of a table-driven save test: a label, the command arguments, and the expected start of
// the error reply.
struct SaveCase {
  const char* what;
  json args;
  const char* reply;  // error text, or nullptr when the save succeeds
};

// Cases run in order against one store. The log must end up holding exactly the failed replies, in
// the same order.
TEST_F(FlowCommands, SaveFlowChecksInOrderAndLogsTheRepliedText) {
  // Prefix of every parse failure. The parser's own detail follows it and is not pinned.
  const std::string invalid = "Invalid JSON data in flow: ";
  // "all empty" is rejected for the id, so checks run id, name, data. A single space is non-empty
  // yet not JSON. "{} {}" shows trailing content is refused. null and 42 pass because any single
  // JSON value is accepted. A blank id and name pass because only emptiness is checked.
  const SaveCase cases[] = {
      {"all empty", {{"id", ""}, {"name", ""}, {"data", ""}}, "Flow ID cannot be empty"},
      {"empty name", {{"id", "a"}, {"name", ""}, {"data", ""}}, "Flow name cannot be empty"},
      {"empty data", {{"id", "a"}, {"name", "n"}, {"data", ""}}, "Flow data cannot be empty"},
      {"blank data", {{"id", "a"}, {"name", "n"}, {"data", " "}}, "Invalid JSON data in flow: "},
      {"two values",
       {{"id", "a"}, {"name", "n"}, {"data", "{} {}"}},
       "Invalid JSON data in flow: "},
      {"cut short", {{"id", "a"}, {"name", "n"}, {"data", "[1,"}}, "Invalid JSON data in flow: "},
      {"null document", {{"id", "b"}, {"name", "n"}, {"data", "null"}}, nullptr},
      {"number document", {{"id", "c"}, {"name", "n"}, {"data", "42"}}, nullptr},
      {"spaces around", {{"id", "d"}, {"name", "n"}, {"data", "  [ ]\n"}}, nullptr},
      {"blank id passes", {{"id", " "}, {"name", " "}, {"data", "{}"}}, nullptr},
  };
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    auto a = call("save_flow", c.args);
    // A null reply marks a case that must succeed.
    if (!c.reply) {
      EXPECT_TRUE(a.ok) << c.what << ": " << a.payload;
      auto stored = call("get_flow", {{"id", c.args["id"]}}).json();
      // Data is stored exactly as received: the spaces and newline of "  [ ]\n" survive, so it is
      // validated but not re-serialised.
      EXPECT_EQ(stored["data"], c.args["data"]) << c.what << ": stored as received";
      continue;
    }
    EXPECT_FALSE(a.ok) << c.what;
    // rfind with position 0 is a starts-with test; it returns 0 only when the payload begins with
    // the expected text.
    EXPECT_EQ(a.payload.rfind(c.reply, 0), 0u) << c.what << ": " << a.payload;
    if (std::string(c.reply) == invalid) {
      // A parse failure must add the parser's reason after the prefix.
      EXPECT_GT(a.payload.size(), invalid.size()) << c.what << ": names the fault";
    }
    // Only failures are expected in the log; successful saves add nothing.
    logged.push_back(a.payload);
  }
  EXPECT_EQ(home().log_messages(), logged);
  // None of the rejected saves with id "a" left a row, so validation runs before any insert.
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM flows WHERE id = 'a'"), "0");
}

// The chat counterpart: id, flowId and messages are checked in that order, then the insert meets a
// foreign key to flows.
TEST_F(FlowCommands, SaveChatChecksInOrderAndLogsTheRepliedText) {
  // Flow "f" must exist for a chat's flowId to satisfy the foreign key.
  ASSERT_TRUE(call("save_flow", {{"id", "f"}, {"name", "n"}, {"data", "{}"}}).ok);
  const SaveCase cases[] = {
      {"all empty", {{"id", ""}, {"flowId", ""}, {"messages", ""}}, "Chat ID cannot be empty"},
      {"empty flow",
       {{"id", "c"}, {"flowId", ""}, {"messages", ""}},
       "Flow ID in chat cannot be empty"},
      {"empty messages",
       {{"id", "c"}, {"flowId", "f"}, {"messages", ""}},
       "Chat messages cannot be empty"},
      {"not json",
       {{"id", "c"}, {"flowId", "f"}, {"messages", "[{]"}},
       "Invalid JSON in chat messages: "},
      {"no such flow",
       {{"id", "c"}, {"flowId", "nope"}, {"messages", "[]"}},
       "FOREIGN KEY constraint failed"},
      {"saved", {{"id", "c"}, {"flowId", "f"}, {"messages", "[{\"role\":\"user\"}]"}}, nullptr},
  };
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    auto a = call("save_chat", c.args);
    if (!c.reply) {
      ASSERT_TRUE(a.ok) << c.what << ": " << a.payload;
      continue;
    }
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.payload.rfind(c.reply, 0), 0u) << c.what << ": " << a.payload;
    // A database failure is replied bare but logged with "Failed to save chat: " in front.
    // Validation failures are logged exactly as replied.
    logged.push_back(a.payload == "FOREIGN KEY constraint failed"
                         ? "Failed to save chat: " + a.payload
                         : a.payload);
  }
  EXPECT_EQ(home().log_messages(), logged);

  auto chat = call("get_chat", {{"id", "c"}});
  ASSERT_TRUE(chat.ok);
  auto j = chat.json();
  // The argument is named flowId, but the stored row answers it as flow_id. Field order is id,
  // flow_id, messages, created_at, updated_at.
  EXPECT_EQ(chat.payload,
            "{\"id\":\"c\",\"flow_id\":\"f\",\"messages\":\"[{\\\"role\\\":\\\"user\\\"}]\","
            "\"created_at\":" +
                j["created_at"].dump() + ",\"updated_at\":" + j["updated_at"].dump() + "}");
}

// Saving an existing id replaces its row. The count stays 3, created_at is reset along with
// updated_at (checked below), and the listing puts the newest timestamp first.
TEST_F(FlowCommands, ResavingReplacesTheRowAndListsItFirst) {
  for (const char* id : {"old", "older", "again"})
    ASSERT_TRUE(call("save_flow", {{"id", id}, {"name", id}, {"data", "[]"}}).ok);
  // Age the rows so the order is decided by the next save alone.
  raw().exec(
      "UPDATE flows SET created_at = 100, updated_at = 100 WHERE id = 'old';"
      "UPDATE flows SET created_at = 50, updated_at = 50 WHERE id = 'older';"
      "UPDATE flows SET created_at = 10, updated_at = 10 WHERE id = 'again';");
  // The re-save stamps "again" with the current time, which lies well above the planted 100, so it
  // must list first. "old" (100) follows, then "older" (50).
  ASSERT_TRUE(call("save_flow", {{"id", "again"}, {"name", "Renamed"}, {"data", "[1]"}}).ok);

  auto listed = call("get_all_flows_metadata").json();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "again");
  EXPECT_EQ(listed[0]["name"], "Renamed");
  EXPECT_GT(listed[0]["updated_at"].get<std::int64_t>(), 100);
  EXPECT_EQ(listed[1]["id"], "old");
  EXPECT_EQ(listed[2]["id"], "older");
  for (const auto& f : listed) {
    // The metadata listing keeps the data field but leaves it as an empty string.
    EXPECT_EQ(f["data"], "");
    // After the re-save, created_at equals updated_at for "again" too, rather than keeping the
    // aged value 10.
    EXPECT_EQ(f["created_at"], f["updated_at"]);
  }
  // The full listing uses the same order and carries the data.
  auto full = call("get_all_flows").json();
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0]["data"], "[1]");
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM flows"), "3");
}

// Reading or deleting an id that does not exist succeeds with null. The list commands answer an
// empty array instead.
TEST_F(FlowCommands, AbsentRecordsAreNullAndDeletingThemSucceeds) {
  for (const char* name : {"get_flow", "get_chat", "delete_flow", "delete_chat"}) {
    auto a = call(name, {{"id", "missing"}});
    EXPECT_TRUE(a.ok) << name << ": " << a.payload;
    EXPECT_EQ(a.payload, "null") << name;
  }
  auto none = call("list_chats_for_flow", {{"flowId", "missing"}});
  EXPECT_EQ(none.payload, "[]");
  EXPECT_EQ(call("get_all_flows_metadata").payload, "[]");
  EXPECT_EQ(call("get_all_flows").payload, "[]");
}

// Chats reference their flow, so a flow with chats cannot be deleted. A re-save of the flow still
// succeeds and leaves both chats listed under it.
TEST_F(FlowCommands, AFlowWithChatsCannotBeDeletedButCanBeResaved) {
  ASSERT_TRUE(call("save_flow", {{"id", "f"}, {"name", "n"}, {"data", "{}"}}).ok);
  ASSERT_TRUE(call("save_chat", {{"id", "c1"}, {"flowId", "f"}, {"messages", "[]"}}).ok);
  ASSERT_TRUE(call("save_chat", {{"id", "c2"}, {"flowId", "f"}, {"messages", "[2]"}}).ok);

  auto refused = call("delete_flow", {{"id", "f"}});
  EXPECT_FALSE(refused.ok);
  // The refusal is the bare database message, with nothing prefixed.
  EXPECT_EQ(refused.payload, "FOREIGN KEY constraint failed");
  EXPECT_EQ(call("get_all_flows_metadata").json().size(), 1u);

  auto resaved = call("save_flow", {{"id", "f"}, {"name", "again"}, {"data", "{}"}});
  EXPECT_TRUE(resaved.ok) << resaved.payload;
  EXPECT_EQ(call("list_chats_for_flow", {{"flowId", "f"}}).json().size(), 2u);

  ASSERT_TRUE(call("delete_chat", {{"id", "c1"}}).ok);
  ASSERT_TRUE(call("delete_chat", {{"id", "c2"}}).ok);
  EXPECT_TRUE(call("delete_flow", {{"id", "f"}}).ok);
  EXPECT_EQ(call("get_flow", {{"id", "f"}}).payload, "null");
  // Unlike save failures, the refused delete wrote nothing to the log.
  EXPECT_TRUE(home().log_messages().empty()) << "delete failures are not logged";
}

// list_chats_for_flow returns only that flow's chats, ordered by updated_at descending. The
// planted values 3, 2, 1 give b, c, a, and "other" under flow g is left out.
TEST_F(FlowCommands, ChatsOfAFlowComeNewestFirst) {
  ASSERT_TRUE(call("save_flow", {{"id", "f"}, {"name", "n"}, {"data", "{}"}}).ok);
  ASSERT_TRUE(call("save_flow", {{"id", "g"}, {"name", "n"}, {"data", "{}"}}).ok);
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(call("save_chat", {{"id", id}, {"flowId", "f"}, {"messages", "[]"}}).ok);
  ASSERT_TRUE(call("save_chat", {{"id", "other"}, {"flowId", "g"}, {"messages", "[]"}}).ok);
  // Distinct planted times make the order independent of how fast the saves ran.
  raw().exec(
      "UPDATE chats SET updated_at = 1 WHERE id = 'a'; UPDATE chats SET updated_at = 3 WHERE id = "
      "'b';"
      "UPDATE chats SET updated_at = 2 WHERE id = 'c'");
  auto chats = call("list_chats_for_flow", {{"flowId", "f"}}).json();
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0]["id"], "b");
  EXPECT_EQ(chats[1]["id"], "c");
  EXPECT_EQ(chats[2]["id"], "a");
  EXPECT_EQ(chats[0]["flow_id"], "f");
}

// get_all_flows prints a banner when called and another holding the result in debug form. Strings
// are quoted, with quotes, newlines and backslashes escaped.
TEST_F(FlowCommands, GetAllFlowsPrintsItsCallAndTheDebugFormOfItsResult) {
  // The id carries a quote, the name a newline, and the data a backslash, so each escape appears
  // once in the printed line.
  ASSERT_TRUE(
      call("save_flow", {{"id", "q\"1"}, {"name", "line\nbreak"}, {"data", "{\"a\":\"\\\\\"}"}})
          .ok);
  // Fixed timestamps make the printed text exact.
  raw().exec("UPDATE flows SET created_at = 7, updated_at = 8");
  // Returns the command's answer together with the text it printed during the call.
  auto [answer, printed] = call_printing("get_all_flows");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(printed,
            "=== GET_ALL_FLOWS COMMAND CALLED ===\n"
            "=== GET_ALL_FLOWS RESULT: Ok([Flow { id: \"q\\\"1\", name: \"line\\nbreak\", "
            "data: \"{\\\"a\\\":\\\"\\\\\\\\\\\"}\", created_at: 7, updated_at: 8 }]) ===\n");
}

// One row whose created_at cannot be read as an integer fails the whole listing instead of being
// skipped. The error names the stored type, the column index and the column name.
TEST_F(FlowCommands, AnUnreadableRowFailsTheWholeListing) {
  ASSERT_TRUE(call("save_flow", {{"id", "good"}, {"name", "n"}, {"data", "{}"}}).ok);
  // Column affinity keeps a non-numeric text in an INTEGER column as text.
  raw().exec("INSERT INTO flows VALUES ('bad', 'n', '{}', 'yesterday', 1)");
  auto [answer, printed] = call_printing("get_all_flows");
  EXPECT_FALSE(answer.ok);
  // Index 3 counts from 0 over id, name, data, created_at.
  EXPECT_EQ(answer.payload, "Invalid column type Text at index: 3, name: created_at");
  // A failed listing prints an extra LIST_FLOWS ERROR line before the result banner, which then
  // shows Err with the quoted message.
  EXPECT_EQ(printed,
            "=== GET_ALL_FLOWS COMMAND CALLED ===\n"
            "=== LIST_FLOWS ERROR: Invalid column type Text at index: 3, name: created_at ===\n"
            "=== GET_ALL_FLOWS RESULT: Err(\"Invalid column type Text at index: 3, name: "
            "created_at\") ===\n");
  // The log entry adds "Failed to list flows: " in front of the reply.
  EXPECT_EQ(home().log_messages(),
            std::vector<std::string>{
                "Failed to list flows: Invalid column type Text at index: 3, name: created_at"});

  auto meta = call("get_all_flows_metadata");
  // The metadata query finds created_at at index 2, so its column list has no data column,
  // consistent with the empty data it answers.
  EXPECT_EQ(meta.payload, "Invalid column type Text at index: 2, name: created_at");
  auto one = call("get_flow", {{"id", "bad"}});
  EXPECT_EQ(one.payload, "Invalid column type Text at index: 3, name: created_at");
  // Only queries that touch the bad row fail; the good row still reads.
  EXPECT_TRUE(call("get_flow", {{"id", "good"}}).ok);
}

TEST_F(FlowCommands, AFailedInsertRepliesTheCauseAndLogsItWithTheStep) {
  ASSERT_TRUE(call("save_flow", {{"id", "keep"}, {"name", "n"}, {"data", "{\"v\":1}"}}).ok);
  // The trigger aborts every insert into flows with a fixed message.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON flows BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END");
  auto a = call("save_flow", {{"id", "keep"}, {"name", "n2"}, {"data", "{\"v\":2}"}});
  EXPECT_FALSE(a.ok);
  // The reply is the bare trigger message.
  EXPECT_EQ(a.payload, "disk says no");
  // The log entry prefixes the message with the failed step.
  EXPECT_EQ(home().log_messages(), std::vector<std::string>{"Failed to save flow: disk says no"});
  // The failed replacement leaves the earlier row unchanged.
  EXPECT_EQ(call("get_flow", {{"id", "keep"}}).json()["data"], "{\"v\":1}") << "the old row stays";
}

}  // namespace
