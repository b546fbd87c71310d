// Memory against what is received: `download_file` of a 1 GB body and `generate_ollama_text`
// of a 60 MB answer, each measured as the process's peak resident size above its idle size
// while the call runs (the reply the page gets included); what answers at their limits cost
// that hold next to nothing of their reply; and what is held for what is refused: a call body
// past its limit, one whose size is said falsely, an Ollama answer that never ends.
//
// A child process serves both on loopback, so its own memory is not counted. The peak is read
// from VmHWM after resetting it through /proc/self/clear_refs.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "host/bridge.hpp"
#include "host/call_body.hpp"
#include "host/runtime.hpp"
#include "main/commands.hpp"
#include "main/dispatch.hpp"
#include "main/peer_limits.hpp"
#include "main/startup.hpp"

namespace {

constexpr std::size_t kDownloadBytes = std::size_t{1} << 30;
// Under the answer limit of 64 MiB.
constexpr std::size_t kAnswerBytes = 60u * 1000 * 1000;

int g_port = 0;
app::Services g_services;
std::filesystem::path g_home;

using bench::Waiter;

// The reply's size, or the failure's text on standard error and -1. With `to_fail`, the other
// way round: the failure's size, and -1 for a reply.
long long call(std::string name, nlohmann::json args, bool to_fail = false) {
  auto waiter = std::make_shared<Waiter>();
  auto done = waiter->future();
  host::deliver_to_program(app::make_dispatcher(g_services),
                           host::Invocation{std::move(name), std::move(args), waiter});
  auto [ok, text] = done.get();
  if (ok == to_fail) {
    std::fprintf(stderr, "call %s: %s\n", ok ? "answered" : "failed", text.substr(0, 300).c_str());
    return -1;
  }
  return static_cast<long long>(text.size());
}

// A /proc/self/status figure in kB.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `body` once per iteration and reports the peak above the size before it.
template <class Body>
void measure(benchmark::State& state, double received_mb, Body&& body) {
  long worst_kb = 0;
  long idle_kb = 0;
  for (auto _ : state) {
    idle_kb = status_kb("VmRSS");
    reset_peak();
    if (body() < 0) state.SkipWithError("the call failed");
    worst_kb = std::max(worst_kb, status_kb("VmHWM") - idle_kb);
  }
  state.counters["idle_MB"] = idle_kb / 1024.0;
  state.counters["peak_above_idle_MB"] = worst_kb / 1024.0;
  state.counters["received_MB"] = received_mb;
  state.counters["peak_per_received"] = worst_kb / 1024.0 / received_mb;
}

void BM_DownloadOneGigabyte(benchmark::State& state) {
  const std::string url = "http://127.0.0.1:" + std::to_string(g_port) + "/big";
  measure(state, kDownloadBytes / 1048576.0, [&] {
    long long r = call("download_file", {{"url", url}, {"filename", "big.bin"}});
    std::filesystem::remove(g_home / "Downloads" / "big.bin");
    return r;
  });
}
BENCHMARK(BM_DownloadOneGigabyte)->Iterations(2)->Unit(benchmark::kMillisecond);

// Arg 0: the answer's length announced; 1: sent in chunks, as a server that streams its
// writes answers.
void BM_GenerateSixtyMegabytes(benchmark::State& state) {
  const std::string address =
      "http://127.0.0.1:" + std::to_string(g_port) + (state.range(0) ? "/chunked" : "");
  measure(state, kAnswerBytes / 1048576.0, [&] {
    return call("generate_ollama_text", {{"address", address}, {"model", "m"}, {"prompt", "p"}});
  });
}
BENCHMARK(BM_GenerateSixtyMegabytes)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// A call body one byte past the limit, fed to the host's reader as the page's stream would be.
// Arg 0: its length announced; 1: nothing said of it, so the reader learns of it only at the
// limit; 2: the page's floor of it (its text's length) given, as the page's own calls do.
void BM_RefusedCallBody(benchmark::State& state) {
  const auto said = state.range(0);
  const std::size_t size = host::kMaxCallBody + 1;
  measure(state, size / 1048576.0, [&]() -> long long {
    std::size_t given = 0;
    const std::string piece(1 << 16, 'x');
    auto read = [&](char* into, std::size_t room, std::string&) -> std::ptrdiff_t {
      const std::size_t n = std::min({room, piece.size(), size - given});
      std::memcpy(into, piece.data(), n);
      given += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    try {
      host::BodySize told;
      if (said == 0) told.announced = size;
      if (said == 2) told.at_least = size;
      (void)host::read_call_body(told, read);
    } catch (const host::CallBodyError&) {
      return 0;
    }
    std::fprintf(stderr, "the body was taken\n");
    return -1;
  });
}
BENCHMARK(BM_RefusedCallBody)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

// A 40-byte call whose floor claims the whole limit, as a page could forge it.
void BM_ForgedFloor(benchmark::State& state) {
  measure(state, 40 / 1048576.0, [&]() -> long long {
    const std::string body(40, 'x');
    bool given = false;
    auto read = [&](char* into, std::size_t room, std::string&) -> std::ptrdiff_t {
      if (given) return 0;
      given = true;
      const std::size_t n = std::min(room, body.size());
      std::memcpy(into, body.data(), n);
      return static_cast<std::ptrdiff_t>(n);
    };
    host::BodySize told;
    told.at_least = host::kMaxCallBody;
    return static_cast<long long>(host::read_call_body(told, read).size());
  });
}
BENCHMARK(BM_ForgedFloor)->Iterations(16)->Unit(benchmark::kMillisecond);

// Answers at their limits that hold next to nothing of their reply: a models list of bare
// zeros (arg 0), each of which would be a whole record in the reply (two million of them, far
// past the 10,000 entries a list may hold: refused), and a generation answer whose short text
// is followed by a `context` of numbers that fills the rest (arg 1). Arg 2: a list at both its
// limits as a real server writes one, 10,000 models with their texts and details (3.3 MB).
void BM_AnswerAtItsLimit(benchmark::State& state) {
  const bool list = state.range(0) != 1;
  const std::string address =
      "http://127.0.0.1:" + std::to_string(g_port) + (state.range(0) == 2 ? "/real" : "/full");
  const std::size_t limit = list ? app::peer_limits().model_list : app::peer_limits().answer;
  measure(state, limit / 1048576.0, [&] {
    return list ? call("list_ollama_models", {{"address", address}}, state.range(0) == 0)
                : call("generate_ollama_text",
                       {{"address", address}, {"model", "m"}, {"prompt", "p"}});
  });
  state.counters["limit_MB"] = limit / 1048576.0;
}
BENCHMARK(BM_AnswerAtItsLimit)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A generation answer that never ends, sent in chunks: cut off at the answer limit.
void BM_EndlessGeneration(benchmark::State& state) {
  const std::string address = "http://127.0.0.1:" + std::to_string(g_port) + "/endless";
  measure(state, app::peer_limits().answer / 1048576.0, [&] {
    return call("generate_ollama_text", {{"address", address}, {"model", "m"}, {"prompt", "p"}},
                true);
  });
  state.counters["limit_MB"] = app::peer_limits().answer / 1048576.0;
}
BENCHMARK(BM_EndlessGeneration)->Iterations(3)->Unit(benchmark::kMillisecond);

// Serves a 1 GB body in pieces, one generation answer whose text is 60 MB, answers at their
// limits and one that never ends.
pid_t start_server(int& port) {
  return bench::fork_server(port, [](httplib::Server& server) {
    auto chunk = std::make_shared<std::string>(1 << 20, 'x');
    std::string text;
    text.reserve(kAnswerBytes);
    while (text.size() < kAnswerBytes)
      text += "A line of the answer, with \"quotes\" and tabs\t.\n";
    auto answer = std::make_shared<std::string>(
        R"({"model":"m","response":")" + nlohmann::json(text).dump().substr(1) +
        R"(,"total_duration":1,"load_duration":1,"prompt_eval_count":1,"eval_count":1})");
    // Exactly at each limit: `{"models":[0,0,…,0]}` and `{"response":"ok","context":[…]}`.
    auto filled = [](const std::string& head, std::size_t size, const std::string& item) {
      auto out = std::make_shared<std::string>(head);
      out->reserve(size);
      const std::string tail = "]}";
      for (bool first = true; out->size() + (first ? 0 : 1) + item.size() + tail.size() <= size;
           first = false) {
        if (!first) *out += ',';
        *out += item;
      }
      out->append(size - tail.size() - out->size(), ' ');
      *out += tail;
      return out;
    };
    auto list = filled("{\"models\":[", app::kMaxOllamaModelList, "0");
    auto context = filled("{\"response\":\"ok\",\"context\":[", app::kMaxOllamaAnswer, "123456789");
    server.Get("/full/api/tags", [list](const httplib::Request&, httplib::Response& res) {
      res.set_content(*list, "application/json");
    });
    auto real = std::make_shared<std::string>("{\"models\":[");
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "library/model-" + std::to_string(i) + ":latest";
      *real += std::string(i ? "," : "") + R"({"name":")" + name + R"(","model":")" + name +
               R"(","modified_at":"2024-05-01T10:00:00.123456789Z","size":3825819519,"digest":")" +
               std::string(64, 'a') +
               R"(","details":{"parent_model":"","format":"gguf","family":"llama",)"
               R"("families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"}})";
    }
    *real += "]}";
    server.Get("/real/api/tags", [real](const httplib::Request&, httplib::Response& res) {
      res.set_content(*real, "application/json");
    });
    server.Post("/full/api/generate", [context](const httplib::Request&, httplib::Response& res) {
      res.set_content(*context, "application/json");
    });
    server.Get("/big", [chunk](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          kDownloadBytes, "application/octet-stream",
          [chunk](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            (void)offset;
            sink.write(chunk->data(), std::min(length, chunk->size()));
            return true;
          });
    });
    server.Post("/api/generate", [answer](const httplib::Request&, httplib::Response& res) {
      res.set_content(*answer, "application/json");
    });
    server.Post("/endless/api/generate", [chunk](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [chunk](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("{\"response\":\"", 13);
                                         return sink.write(chunk->data(), chunk->size());
                                       });
    });
    server.Post("/chunked/api/generate", [answer](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/json", [answer](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= answer->size()) {
              sink.done();
              return true;
            }
            return sink.write(answer->data() + offset,
                              std::min<std::size_t>(1 << 20, answer->size() - offset));
          });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Fork before any thread exists.
  pid_t server = start_server(g_port);

  g_home = std::filesystem::temp_directory_path() / ("cr-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_home / "Downloads");
  setenv("HOME", g_home.c_str(), 1);
  {
    host::Runtime runtime;
    auto built = app::build_app_state();
    if (!built) return 1;
    g_services = {*built, &runtime};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_services = {};
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(g_home);
  return 0;
}
