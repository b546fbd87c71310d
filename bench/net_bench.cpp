// Slow generations in flight against a quick command's latency and the process's thread count.
//
// A child process serves "/api/generate" on loopback and answers each call only after a long
// delay. The parent keeps N generations in flight (20, 200) while it times round trips of
// `save_flow`, then times them again once the generations are answered, alternately; and
// reports its own thread count: with the reactor it must not grow with N.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "host/bridge.hpp"
#include "host/runtime.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"

namespace {

using namespace std::chrono_literals;
constexpr auto kGenerationDelay = 6s;

int g_port = 0;
app::Services g_services;

class PromiseResponder : public host::Responder {
 public:
  std::future<bool> future() { return promise_.get_future(); }
  void resolve(std::string) override { promise_.set_value(true); }
  void reject(std::string) override { promise_.set_value(false); }

 private:
  std::promise<bool> promise_;
};

class CountingResponder : public host::Responder {
 public:
  explicit CountingResponder(std::atomic<int>& pending) : pending_(pending) {}
  void resolve(std::string) override { --pending_; }
  void reject(std::string) override { --pending_; }

 private:
  std::atomic<int>& pending_;
};

std::future<bool> send(std::string name, nlohmann::json args) {
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  host::deliver_to_program(app::make_dispatcher(g_services),
                           host::Invocation{std::move(name), std::move(args), responder});
  return future;
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Keeps `count` generations in flight; answers once all of them are.
void start_generations(int count, std::atomic<int>& pending) {
  const std::string address = "http://127.0.0.1:" + std::to_string(g_port);
  pending += count;
  for (int i = 0; i < count; ++i) {
    auto responder = std::make_shared<CountingResponder>(pending);
    host::deliver_to_program(
        app::make_dispatcher(g_services),
        host::Invocation{
            "generate_ollama_text",
            {{"address", address}, {"model", "m"}, {"prompt", "p" + std::to_string(i)}},
            responder});
    // The stand-in server's accept queue is short; a burst of 200 connects overflows it.
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(500ms);  // let every generation reach the server
}

// Median round trip of `saves` one-kilobyte save_flow calls.
double median_save_us(int saves, std::int64_t& n) {
  const std::string doc(1024, 'x');
  std::vector<double> us;
  for (int i = 0; i < saves; ++i) {
    auto started = std::chrono::steady_clock::now();
    send("save_flow", {{"id", "bench-" + std::to_string(n++ % 16)},
                       {"name", "Bench"},
                       {"data", "{\"d\":\"" + doc + "\"}"}})
        .wait();
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
            .count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// Each iteration is a pair of phases side by side in time: saves while `in_flight` generations
// wait on the slow server, then saves once they have all been answered. The counters give the
// ratio of the two medians over the pairs, and the process's thread count, which must not grow
// with the generations.
void BM_SaveFlowWhileGenerating(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  std::atomic<int> pending{0};
  std::int64_t n = 0;
  std::vector<double> ratios;
  double busy_total = 0, idle_total = 0;
  int threads = 0;
  for (auto _ : state) {
    start_generations(in_flight, pending);
    threads = std::max(threads, thread_count());
    const double busy = median_save_us(200, n);
    const int waiting = pending.load();
    while (pending.load() > 0) std::this_thread::sleep_for(50ms);
    const double idle = median_save_us(200, n);
    if (waiting < in_flight)
      state.SkipWithError("generations were answered before the saves ended");
    ratios.push_back(busy / idle);
    busy_total += busy;
    idle_total += idle;
    state.SetIterationTime(busy / 1e6);
  }
  std::sort(ratios.begin(), ratios.end());
  const double rounds = static_cast<double>(ratios.size());
  state.counters["threads"] = threads;
  state.counters["busy_median_us"] = busy_total / rounds;
  state.counters["idle_median_us"] = idle_total / rounds;
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_SaveFlowWhileGenerating)
    ->Arg(20)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

pid_t start_slow_server(int& port) {
  return bench::fork_server(port, [](httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(300); };
    server.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(kGenerationDelay);
      res.set_content(R"({"response":"done","model":"m","total_duration":1})", "application/json");
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Fork before any thread exists.
  pid_t server = start_slow_server(g_port);

  auto home = std::filesystem::temp_directory_path() / ("cr-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  int result = 0;
  {
    host::Runtime runtime;
    auto built = app::build_app_state();
    if (!built) return 1;
    g_services = {*built, &runtime};
    benchmark::Initialize(&argc, argv);
    std::printf("worker threads: %zu\n", runtime.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_services = {};
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(home);
  return result;
}
