/*
 * Wraps one SQLite connection behind a lock that can be found poisoned, along with a cache of
 * statements prepared on that connection. Each public method of Database passes a lambda to
 * with_conn, which locks the connection, pairs it with the cache as a Prepared, and runs the
 * lambda under that lock. Writes go through run_bound, and reads go through query_first or
 * query_rows, which map each row with read_into by filling member pointers from the columns in
 * order. open_database configures a fresh connection, migrates the settings table and creates the
 * tables before handing the Database back. Failures come back as Status or Result values; only a
 * poisoned lock throws.
 */
#include "db/database.hpp"

#include <stdexcept>

#include "platform/utf8.hpp"

namespace db {

namespace {

// With OR REPLACE, saving an id that already exists overwrites the whole row, including
// created_at, with whatever the caller passes.
constexpr std::string_view kSaveFlow =
    "INSERT OR REPLACE INTO flows (id, name, data, created_at, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kGetFlow =
    "SELECT id, name, data, created_at, updated_at FROM flows WHERE id = ?";
constexpr std::string_view kAllFlows =
    "SELECT id, name, data, created_at, updated_at FROM flows ORDER BY updated_at DESC";
// Leaves out the data column, so listing flows never reads any flow document.
constexpr std::string_view kAllFlowsMetadata =
    "SELECT id, name, created_at, updated_at FROM flows ORDER BY updated_at DESC";
constexpr std::string_view kDeleteFlow = "DELETE FROM flows WHERE id = ?1";

constexpr std::string_view kSaveChat =
    "INSERT OR REPLACE INTO chats (id, flow_id, messages, created_at, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kGetChat =
    "SELECT id, flow_id, messages, created_at, updated_at FROM chats WHERE id = ?";
constexpr std::string_view kChatsForFlow =
    "SELECT id, flow_id, messages, created_at, updated_at\n"
    "FROM chats\n"
    "WHERE flow_id = ?1\n"
    "ORDER BY updated_at DESC";
constexpr std::string_view kDeleteChat = "DELETE FROM chats WHERE id = ?1";

constexpr std::string_view kSaveSetting =
    "INSERT OR REPLACE INTO settings (id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4)";
// query_first keeps only the first matching row, so if several rows share a key, only one value
// comes back.
constexpr std::string_view kGetSetting = "SELECT value FROM settings WHERE key = ?";
constexpr std::string_view kAllSettings = "SELECT id, key, value, updated_at FROM settings";

// No id is bound here, so the stored row's id comes from the table, not from Prompt::id.
constexpr std::string_view kSavePrompt =
    "INSERT INTO prompts (name, prompt, model_provider, model, model_config, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kAllPrompts =
    "SELECT id, name, prompt, model_provider, model, model_config, created_at, updated_at "
    "FROM prompts ORDER BY created_at DESC";
constexpr std::string_view kDeletePrompt = "DELETE FROM prompts WHERE id = ?1";

// Binds each argument in turn (?1, ?2, ...); the first failure ends it.
template <class... Args>
Status bind_all(Statement& statement, const Args&... args) {
  // The index is pre-incremented, so the first argument binds to ?1. For example, bind_all(s, a,
  // b) binds a to 1 and b to 2.
  int index = 0;
  Status status = success();
  auto one = [&](const auto& arg) {
    // Once a bind has failed, the remaining arguments are skipped and left unbound, and the first
    // error is what gets returned.
    if (!status) return;
    status = statement.bind(++index, arg);
  };
  (one(args), ...);
  (void)one;
  return status;
}

}  // namespace

// The connection under its lock, with the statements prepared on it so far.
struct Prepared {
  sqlite3* connection;
  StatementCache& cache;
  // A Prepared is only built inside with_conn, so the cache is only reached while the connection
  // lock is held.
  Result<Statement> get(std::string_view sql) { return cache.get(connection, sql); }
};

namespace {

template <class... Args>
Status run_bound(Prepared& prepared, std::string_view sql, const Args&... args) {
  auto statement = prepared.get(sql);
  if (!statement) return Error{statement.error()};
  // A failed bind returns before run, so the statement is never executed with placeholders
  // missing.
  if (auto bound = bind_all(*statement, args...); !bound) return bound;
  return statement->run();
}

// Runs a query and maps every row with `read`; the first failure ends the whole query.
template <class Row, class Read, class... Args>
Result<std::vector<Row>> query_rows(Prepared& prepared, std::string_view sql, Read&& read,
                                    const Args&... args) {
  auto statement = prepared.get(sql);
  if (!statement) return Error{statement.error()};
  if (auto bound = bind_all(*statement, args...); !bound) return Error{bound.error()};
  std::vector<Row> rows;
  for (;;) {
    // A true step means a row is ready and false means the query is done, so an empty result gives
    // an empty vector rather than an error.
    auto more = statement->step();
    if (!more) return Error{more.error()};
    if (!*more) return rows;
    auto row = read(*statement);
    if (!row) return Error{row.error()};
    rows.push_back(std::move(row.value()));
  }
}

template <class Row, class Read, class... Args>
Result<std::optional<Row>> query_first(Prepared& prepared, std::string_view sql, Read&& read,
                                       const Args&... args) {
  auto statement = prepared.get(sql);
  if (!statement) return Error{statement.error()};
  if (auto bound = bind_all(*statement, args...); !bound) return Error{bound.error()};
  auto more = statement->step();
  if (!more) return Error{more.error()};
  // No row gives an empty optional, which is not an error; any rows after the first are never
  // stepped to.
  if (!*more) return std::optional<Row>();
  auto row = read(*statement);
  if (!row) return Error{row.error()};
  return std::optional<Row>(std::move(row.value()));
}

// Reads the columns in order into the fields; the first unreadable column is the failure.
struct Reader {
  const Statement& s;
  // The column advances with each field, so the Nth member pointer passed to read_into reads
  // column N-1.
  int column = 0;
  std::optional<Error> error;

  void operator()(std::string& field) { take(s.text(column++), field); }
  void operator()(std::int64_t& field) { take(s.int64(column++), field); }
  template <class T>
  void take(Result<T> value, T& field) {
    // After the first failure, later fields are left untouched, but the column still advances. The
    // error recorded is always that of the first unreadable column.
    if (error) return;
    if (!value)
      error = Error{value.error()};
    else
      field = std::move(value.value());
  }
};

// Takes the row by value and fills it through the member pointers. For example, read_flow puts id
// from column 0 and updated_at from column 4, which matches the SELECT order in kGetFlow.
template <class Row, class... Fields>
Result<Row> read_into(const Statement& s, Row row, Fields Row::*... fields) {
  Reader reader{s, 0, std::nullopt};
  (reader(row.*fields), ...);
  if (reader.error) return *reader.error;
  return row;
}

Result<Flow> read_flow(const Statement& s) {
  return read_into(s, Flow{}, &Flow::id, &Flow::name, &Flow::data, &Flow::created_at,
                   &Flow::updated_at);
}

Result<Chat> read_chat(const Statement& s) {
  return read_into(s, Chat{}, &Chat::id, &Chat::flow_id, &Chat::messages, &Chat::created_at,
                   &Chat::updated_at);
}

Result<Prompt> read_prompt(const Statement& s) {
  return read_into(s, Prompt{}, &Prompt::id, &Prompt::name, &Prompt::prompt,
                   &Prompt::model_provider, &Prompt::model, &Prompt::model_config,
                   &Prompt::created_at, &Prompt::updated_at);
}

}  // namespace

// The connection and the statement cache are each held through a unique_ptr, so moving a Database
// moves only the pointers.
Database::Database(Connection connection)
    : conn_(std::make_unique<PoisonMutex<Connection>>(std::move(connection))),
      statements_(std::make_unique<StatementCache>()) {}

// A moved-from Database holds null pointers, so it should only be destroyed or assigned to.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

// The statements go before the connection they were prepared on.
Database::~Database() { statements_.reset(); }

// The connection lock is never found poisoned in normal operation; if it is, something failed
// inside a statement sequence and the caller must not go on as if nothing happened.
template <class F>
auto Database::with_conn(F&& body) {
  auto guard = conn_->lock();
  // A poisoned lock is not turned into a Status; the exception stops the caller.
  if (!guard) throw std::logic_error(std::string(kPoisonedLock));
  // Hands the raw handle out of the guard. It is only used by the lambda, which runs before the
  // guard is released.
  Prepared prepared{(*guard)->get(), *statements_};
  return body(prepared);
}

Status Database::save_flow(const Flow& f) {
  return with_conn([&](Prepared& c) {
    return run_bound(c, kSaveFlow, f.id, f.name, f.data, f.created_at, f.updated_at);
  });
}

Result<std::optional<Flow>> Database::get_flow(std::string_view id) {
  return with_conn([&](Prepared& c) { return query_first<Flow>(c, kGetFlow, read_flow, id); });
}

Result<std::vector<Flow>> Database::get_all_flows() {
  return with_conn([&](Prepared& c) { return query_rows<Flow>(c, kAllFlows, read_flow); });
}

// Streams the metadata rows to the callback instead of building a vector. The callback runs while
// the connection lock is held, and the first failure it returns stops the walk and becomes the
// result.
Status Database::visit_flows_metadata(const FlowMetadataRow& row) {
  return with_conn([&](Prepared& c) -> Status {
    auto statement = c.get(kAllFlowsMetadata);
    if (!statement) return Error{statement.error()};
    for (;;) {
      auto more = statement->step();
      if (!more) return Error{more.error()};
      if (!*more) return success();
      // The columns are read in SELECT order: id, name, created_at, updated_at. Any unreadable
      // column ends the walk with its error.
      auto id = statement->text_view(0);
      if (!id) return Error{id.error()};
      auto name = statement->text_view(1);
      if (!name) return Error{name.error()};
      auto created = statement->int64(2);
      if (!created) return Error{created.error()};
      auto updated = statement->int64(3);
      if (!updated) return Error{updated.error()};
      if (auto taken = row(*id, *name, *created, *updated); !taken) return taken;
    }
  });
}

Status Database::delete_flow(std::string_view id) {
  return with_conn([&](Prepared& c) { return run_bound(c, kDeleteFlow, id); });
}

Status Database::save_chat(const Chat& ch) {
  return with_conn([&](Prepared& c) {
    return run_bound(c, kSaveChat, ch.id, ch.flow_id, ch.messages, ch.created_at, ch.updated_at);
  });
}

Result<std::optional<Chat>> Database::get_chat(std::string_view id) {
  return with_conn([&](Prepared& c) { return query_first<Chat>(c, kGetChat, read_chat, id); });
}

Result<std::vector<Chat>> Database::list_chats_for_flow(std::string_view flow_id) {
  return with_conn(
      [&](Prepared& c) { return query_rows<Chat>(c, kChatsForFlow, read_chat, flow_id); });
}

Status Database::delete_chat(std::string_view id) {
  return with_conn([&](Prepared& c) { return run_bound(c, kDeleteChat, id); });
}

Status Database::save_setting(const Setting& s) {
  return with_conn(
      [&](Prepared& c) { return run_bound(c, kSaveSetting, s.id, s.key, s.value, s.updated_at); });
}

Result<std::optional<std::string>> Database::get_setting_value(std::string_view key) {
  return with_conn([&](Prepared& c) {
    return query_first<std::string>(
        c, kGetSetting, [](const Statement& s) { return s.text(0); }, key);
  });
}

// Each row is passed to reveal with its key and value before it is kept. A failure from reveal
// fails the whole listing.
Result<std::vector<Setting>> Database::get_all_settings(const Reveal& reveal) {
  return with_conn([&](Prepared& c) {
    return query_rows<Setting>(c, kAllSettings, [&](const Statement& s) -> Result<Setting> {
      auto row = read_into(s, Setting{}, &Setting::id, &Setting::key, &Setting::value,
                           &Setting::updated_at);
      if (!row) return row;
      if (auto shown = reveal(row->key, row->value); !shown) return Error{shown.error()};
      return row;
    });
  });
}

Status Database::save_prompt(const Prompt& p) {
  return with_conn([&](Prepared& c) {
    return run_bound(c, kSavePrompt, p.name, p.prompt, p.model_provider, p.model, p.model_config,
                     p.created_at, p.updated_at);
  });
}

Result<std::vector<Prompt>> Database::get_all_prompts() {
  return with_conn([&](Prepared& c) { return query_rows<Prompt>(c, kAllPrompts, read_prompt); });
}

// Takes the table's integer id rather than a text id, unlike the flow and chat deletes.
Status Database::delete_prompt(std::int64_t id) {
  return with_conn([&](Prepared& c) { return run_bound(c, kDeletePrompt, id); });
}

Result<Database> open_database(const std::string& path) {
  // A path that is not valid UTF-8 is rejected before SQLite is ever called.
  if (!platform::is_utf8(path)) return Error{"Invalid path: " + path};
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);  // closes a half-open handle on every early return
  if (rc != SQLITE_OK) {
    // raw can be null when SQLite could not allocate a handle. In that case the message comes from
    // the result code instead of the handle.
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Error{message};
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 5000 ms for another connection's lock before a statement reports busy.
  sqlite3_busy_timeout(raw, 5000);
  int enforced = 0;
  // enforced reports the foreign-key setting as it stands after the call. A zero means this SQLite
  // build cannot enforce foreign keys, and that is treated as a failure.
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enforced) != SQLITE_OK)
    return Error{sqlite3_errmsg(raw)};
  if (!enforced) return Error{"foreign key enforcement is not available"};

  Database database(std::move(connection));
  // The settings migration runs before init_tables, and its result is not checked here. Only a
  // failure from init_tables stops the open.
  migrate_settings_table(database);
  if (auto created = init_tables(database); !created) return Error{created.error()};
  return database;
}

}  // namespace db
