/*
 * Command bodies for flows and chats over the shared database. Each `run_` function reads its
 * arguments through the Frame and returns early when one is refused. Otherwise it replies once
 * with an Outcome built while the database lock is held, through `with_database` or `under_lock`.
 * Saves check their fields and JSON before taking the lock, stamp both times from one clock
 * reading, and log every refusal or failure.
 */
#include <string>

#include "db/database.hpp"
#include "main/commands.hpp"
#include "main/error_log.hpp"
#include "main/json_check.hpp"
#include "main/record_replies.hpp"
#include "main/records_json.hpp"
#include "main/state.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace app {

namespace {

// Held as a std::string so it can be concatenated into log lines and passed to `Outcome::fail`.
const std::string kPoisoned(db::kPoisonedLock);

// The save commands' own refusals go to the log with exactly the replied text.
Outcome refuse(std::string text) {
  log_error(text);
  return Outcome::fail(std::move(text));
}

// The save under the outer lock; a failure goes to the log with its step named.
template <class Save>
Outcome logged_save(AppState& state, std::string_view lock_step, std::string_view save_step,
                    Save&& save) {
  // The log line carries the caller's step prefix, while the reply carries only the bare
  // poisoned-lock text.
  auto poisoned = [&] {
    log_error(std::string(lock_step) + kPoisoned);
    return Outcome::fail(kPoisoned);
  };
  return with_database(state, poisoned, [&](db::Database& d) {
    if (auto saved = save(d); !saved) {
      // For example, the log gets "Failed to save flow: " followed by the database text, while the
      // reply gets that database text alone.
      log_error(std::string(save_step) + saved.error());
      return Outcome::fail(saved.error());
    }
    // A successful save replies null.
    return Outcome::ok(nullptr);
  });
}

Outcome save_flow(AppState& state, std::string id, std::string name, std::string data) {
  // Checks stop at the first failure in argument order, so an empty id is reported even when name
  // and data are empty too.
  if (id.empty()) return refuse("Flow ID cannot be empty");
  if (name.empty()) return refuse("Flow name cannot be empty");
  if (data.empty()) return refuse("Flow data cannot be empty");
  // The data is only validated, not built, and this happens before the lock is taken, so a
  // malformed document never holds the lock.
  if (auto checked = check_json(data); !checked)
    return refuse("Invalid JSON data in flow: " + checked.error());

  // created_at and updated_at get the same reading of the clock.
  const std::int64_t now = platform::unix_now();
  db::Flow flow{std::move(id), std::move(name), std::move(data), now, now};
  return logged_save(state, "Failed to acquire DB lock: ", "Failed to save flow: ",
                     [&](db::Database& d) { return d.save_flow(flow); });
}

Outcome save_chat(AppState& state, std::string id, std::string flow_id, std::string messages) {
  if (id.empty()) return refuse("Chat ID cannot be empty");
  if (flow_id.empty()) return refuse("Flow ID in chat cannot be empty");
  if (messages.empty()) return refuse("Chat messages cannot be empty");
  if (auto checked = check_json(messages); !checked)
    return refuse("Invalid JSON in chat messages: " + checked.error());

  const std::int64_t now = platform::unix_now();
  db::Chat chat{std::move(id), std::move(flow_id), std::move(messages), now, now};
  return logged_save(state, "Failed to acquire DB lock for chat: ", "Failed to save chat: ",
                     [&](db::Database& d) { return d.save_chat(chat); });
}

Outcome get_all_flows(AppState& state) {
  platform::out_line("=== GET_ALL_FLOWS COMMAND CALLED ===");
  auto poisoned = [] {
    log_error("Failed to acquire DB lock in get_all_flows: " + kPoisoned);
    platform::out_line("=== DB LOCK ERROR: " + kPoisoned + " ===");
    return Outcome::fail(kPoisoned);
  };
  // The outcome is printed whether listing succeeded or failed, and `reply_rows` is handed the
  // result as it came back.
  return with_database(state, poisoned, [](db::Database& d) {
    auto flows = d.get_all_flows();
    if (!flows) {
      log_error("Failed to list flows: " + flows.error());
      platform::out_line("=== LIST_FLOWS ERROR: " + flows.error() + " ===");
    }
    // Still under the lock, as the listing itself.
    platform::out_line("=== GET_ALL_FLOWS RESULT: " + debug_form(flows) + " ===");
    return reply_rows(flows);
  });
}

}  // namespace

void run_save_flow(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  auto name = f.text("name");
  auto data = f.text("data");
  if (f.refused()) return;
  f.reply(save_flow(state, std::move(*id), std::move(*name), std::move(*data)));
}

void run_get_flow(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  if (f.refused()) return;
  // Written straight from the row: a document of megabytes is escaped once, with no value in
  // between.
  f.reply(under_lock(state, [&](db::Database& d) {
    const auto flow = d.get_flow(*id);
    if (!flow) return Outcome::fail(flow.error());
    // An unknown id is not a failure: the reply is null.
    if (!flow.value()) return Outcome::ok(nullptr);
    const db::Flow& row = *flow.value();
    std::string reply;
    // The reserve covers the three texts plus 96 bytes for keys, punctuation and both timestamps;
    // escaping can still grow the text past it.
    reply.reserve(row.id.size() + row.name.size() + row.data.size() + 96);
    append_flow_json(reply, row.id, row.name, row.data, row.created_at, row.updated_at);
    return Outcome::written(std::move(reply));
  }));
}

void run_get_all_flows(Frame& f) { f.reply(get_all_flows(f.state())); }

void run_get_all_flows_metadata(Frame& f) {
  // Unlike the other commands, this poisoned-lock reply uses its own fixed text and logs nothing.
  auto poisoned = [] { return Outcome::fail("Failed to lock database"); };
  f.reply(with_database(f.state(), poisoned, [](db::Database& d) {
    std::string reply = "[";
    auto listed = d.visit_flows_metadata([&](std::string_view id, std::string_view name,
                                             std::int64_t created_at, std::int64_t updated_at) {
      // Anything past the opening "[" means an entry is already written. For example, after the
      // first entry the text is "[{...}", so the second entry is preceded by a comma.
      if (reply.size() > 1) reply += ',';
      // Data is passed as an empty text, so metadata entries carry an empty data field instead of
      // the document.
      append_flow_json(reply, id, name, "", created_at, updated_at);
      return db::success();
    });
    // On a failed visit the partly built array is dropped and only the error is replied.
    if (!listed) return Outcome::fail(listed.error());
    reply += ']';
    return Outcome::written(std::move(reply));
  }));
}

void run_delete_flow(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  if (f.refused()) return;
  f.reply(under_lock(state, [&](db::Database& d) { return reply_status(d.delete_flow(*id)); }));
}

void run_save_chat(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  auto flow_id = f.text("flowId");
  auto messages = f.text("messages");
  if (f.refused()) return;
  f.reply(save_chat(state, std::move(*id), std::move(*flow_id), std::move(*messages)));
}

void run_get_chat(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  if (f.refused()) return;
  f.reply(under_lock(state, [&](db::Database& d) { return reply_record(d.get_chat(*id)); }));
}

void run_list_chats_for_flow(Frame& f) {
  AppState& state = f.state();
  auto flow_id = f.text("flowId");
  if (f.refused()) return;
  f.reply(under_lock(state,
                     [&](db::Database& d) { return reply_rows(d.list_chats_for_flow(*flow_id)); }));
}

void run_delete_chat(Frame& f) {
  AppState& state = f.state();
  auto id = f.text("id");
  if (f.refused()) return;
  f.reply(under_lock(state, [&](db::Database& d) { return reply_status(d.delete_chat(*id)); }));
}

}  // namespace app
