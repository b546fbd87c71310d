// Storage: save_flow of large documents against a bare SQLite insert of the same bytes, and the
// flow listing without contents over 10,000 flows. Every command goes through invoke_dispatch and
// the worker pool, as a page call does.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bare_table.hpp"
#include "host/bridge.hpp"
#include "host/call_args.hpp"
#include "host/runtime.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Waiter : public host::Responder {
 public:
  void resolve(std::string text) override { done_.set_value({true, std::move(text)}); }
  void reject(std::string text) override { done_.set_value({false, std::move(text)}); }
  std::future<std::pair<bool, std::string>> future() { return done_.get_future(); }

 private:
  std::promise<std::pair<bool, std::string>> done_;
};

// A fresh HOME with the program's side started in it; removed at the end of the run.
struct Program {
  fs::path home;
  std::shared_ptr<app::AppState> state;
  host::Runtime runtime{4};
  app::Services services;

  Program() {
    std::string pattern = (fs::temp_directory_path() / "cr-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    setenv("HOME", home.c_str(), 1);
    auto built = app::build_app_state();
    if (!built) throw std::runtime_error(built.error());
    state = *built;
    services = {state, &runtime};
  }
  ~Program() {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  std::string call(const std::string& name, nlohmann::json args) {
    auto waiter = std::make_shared<Waiter>();
    auto answer = waiter->future();
    host::deliver_to_program(app::make_dispatcher(services),
                             host::Invocation{name, std::move(args), waiter});
    auto [ok, text] = answer.get();
    if (!ok) throw std::runtime_error(name + ": " + text);
    return text;
  }
};

// A flow document of about `bytes` bytes: nodes whose answers carry image data.
std::string flow_document(std::size_t bytes) {
  std::string doc = "[";
  int node = 0;
  while (doc.size() < bytes) {
    std::size_t chunk = std::min<std::size_t>(64 * 1024, bytes - doc.size() + 1);
    if (node) doc += ",";
    doc += "{\"id\":\"node-" + std::to_string(node) +
           "\",\"type\":\"prompt\",\"position\":{\"x\":" + std::to_string(node * 40) +
           ",\"y\":10},\"data\":{\"response\":\"data:image/png;base64,";
    for (std::size_t i = 0; i < chunk; ++i)
      doc.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"[(i * 7 + node) % 32]);
    doc += "\"}}";
    ++node;
  }
  return doc + "]";
}

// Iteration time is save_flow's; the counter is its time over a bare insert of the same bytes.
void BM_SaveFlow(benchmark::State& state) {
  Program program;
  BareTable bare((program.home / "bare.db").string());
  const std::string data = flow_document(static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  const nlohmann::json args = {{"id", "bench-flow"}, {"name", "Bench"}, {"data", data}};
  double save_seconds = 0, bare_seconds = 0;
  for (auto _ : state) {
    nlohmann::json sent =
        args;  // the host hands over a parsed object; its copy is not ours to time
    auto t0 = Clock::now();
    program.call("save_flow", std::move(sent));
    auto t1 = Clock::now();
    bare.put(data);
    auto t2 = Clock::now();
    double save = std::chrono::duration<double>(t1 - t0).count();
    save_seconds += save;
    bare_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(save);
  }
  state.counters["bare_insert_ms"] = bare_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio_to_bare"] = save_seconds / bare_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SaveFlow)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// As the host takes a call: the body as the page sends it is read by the call reader, then the
// command runs; against the bare insert of the same document, interleaved.
void BM_SaveFlowFromBody(benchmark::State& state) {
  Program program;
  BareTable bare((program.home / "bare.db").string());
  const std::string data = flow_document(static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  const std::string body =
      nlohmann::json{{"id", "bench-flow"}, {"name", "Bench"}, {"data", data}}.dump();
  std::vector<double> ratios;
  double save_seconds = 0, bare_seconds = 0;
  for (auto _ : state) {
    std::string sent = body;  // what the host reads from the request; not ours to time
    auto t0 = Clock::now();
    program.call("save_flow", host::parse_call_args(std::move(sent)));
    auto t1 = Clock::now();
    bare.put(data);
    auto t2 = Clock::now();
    const double save = std::chrono::duration<double>(t1 - t0).count();
    const double plain = std::chrono::duration<double>(t2 - t1).count();
    save_seconds += save;
    bare_seconds += plain;
    ratios.push_back(save / plain);
    state.SetIterationTime(save);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["bare_insert_ms"] = bare_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_SaveFlowFromBody)
    ->Arg(1)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// The host's reading of a 20 MB save on the main loop: the document inside the body's JSON (one
// decoding pass) against raw after the head (Arg 1: shifted once, checked for UTF-8).
void BM_ReadSaveBody(benchmark::State& state) {
  const bool raw = state.range(0) == 1;
  // JSON text with what escaping rewrites: quotes and line feeds in every node.
  std::string data = flow_document(std::size_t(20) << 20);
  for (std::size_t at = 0; (at = data.find("\"type\"", at)) != std::string::npos; at += 8)
    data.replace(at, 0, "\n");
  const std::string head = nlohmann::json{{"id", "bench-flow"}, {"name", "Bench"}}.dump();
  const std::string body =
      raw ? head + "\n" + data
          : nlohmann::json{{"id", "bench-flow"}, {"name", "Bench"}, {"data", data}}.dump();
  for (auto _ : state) {
    state.PauseTiming();
    std::string sent = body;  // what the host reads from the request; not ours to time
    state.ResumeTiming();
    nlohmann::json args = raw ? host::read_call_args(std::move(sent), "data")
                              : host::read_call_args(std::move(sent), std::nullopt);
    if (args.at("data").get_ref<const std::string&>().size() != data.size())
      throw std::runtime_error("the document was not read whole");
    state.PauseTiming();
    args = nullptr;  // freeing it is not the reading
    state.ResumeTiming();
  }
  state.SetLabel(raw ? "raw" : "inside the JSON");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSaveBody)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_FlowsMetadata10k(benchmark::State& state) {
  Program program;
  {
    BareTable bulk((program.home / ".vesper" / "vesper.db").string());
    sqlite3_exec(bulk.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(bulk.db, "INSERT INTO flows VALUES (?1, ?2, ?3, ?4, ?4)", -1, &insert,
                       nullptr);
    const std::string data = flow_document(2048);
    for (int i = 0; i < 10000; ++i) {
      std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
      std::string name = "Flow number " + std::to_string(i);
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, data.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, 1700000000 + i);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(bulk.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The bare side: the same columns read on a connection of its own, nothing around them.
  sqlite3* bare = nullptr;
  sqlite3_open_v2((program.home / ".vesper" / "vesper.db").c_str(), &bare, SQLITE_OPEN_READONLY,
                  nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(bare,
                     "SELECT id, name, created_at, updated_at FROM flows ORDER BY updated_at DESC",
                     -1, &query, nullptr);
  std::size_t reply_bytes = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto t0 = Clock::now();
    reply_bytes = program.call("get_all_flows_metadata", nlohmann::json::object()).size();
    auto t1 = Clock::now();
    std::size_t read = 0;
    sqlite3_reset(query);
    while (sqlite3_step(query) == SQLITE_ROW) {
      read += static_cast<std::size_t>(sqlite3_column_bytes(query, 0)) +
              static_cast<std::size_t>(sqlite3_column_bytes(query, 1)) +
              static_cast<std::size_t>(sqlite3_column_int64(query, 2) & 1) +
              static_cast<std::size_t>(sqlite3_column_int64(query, 3) & 1);
    }
    benchmark::DoNotOptimize(read);
    auto t2 = Clock::now();
    const double ours = std::chrono::duration<double>(t1 - t0).count();
    ratios.push_back(ours / std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(ours);
  }
  sqlite3_finalize(query);
  sqlite3_close(bare);
  std::sort(ratios.begin(), ratios.end());
  state.counters["reply_kB"] = static_cast<double>(reply_bytes) / 1024;
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_FlowsMetadata10k)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
