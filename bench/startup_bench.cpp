// Start-up: process start to the page's "Vue app mounted successfully", for the program in its
// real window against a bare WebKitGTK window that serves the same dist/ from disk. Both have
// WebKit write the page's console out (the program under --automation); the line is read from
// the process's standard output and error. Needs an X display: run under xvfb-run.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kMountedLine = "CONSOLE LOG Vue app mounted successfully";

// A folder used as HOME by one kind of process for the whole run, removed at the end.
struct TempHome {
  std::filesystem::path path;
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cr-startup-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
};

// Starts argv in its own process group with HOME set, waits for the mount line on its output
// and ends the group. Answers the milliseconds from the spawn to the line.
std::optional<double> time_to_mount(const std::vector<std::string>& argv, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }

  std::optional<double> elapsed;
  std::string seen;
  const auto deadline = start + std::chrono::seconds(30);
  while (!elapsed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(kMountedLine) != std::string::npos)
      elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  // Give the group's web processes a moment to leave before the next start.
  usleep(200 * 1000);
  kill(-pid, SIGKILL);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The two starts alternate, so drift on the machine touches both alike; the first pair only
// warms the disk cache.
void BM_StartupAgainstBareWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  const std::vector<std::string> program{CR_PROGRAM, "--automation"};
  const std::vector<std::string> bare{CR_BARE_WINDOW, "--dist", CR_DIST, "--console"};
  TempHome program_home;
  TempHome bare_home;
  if (!time_to_mount(program, program_home.path) || !time_to_mount(bare, bare_home.path)) {
    state.SkipWithError("no mount line in the output");
    return;
  }

  std::vector<double> program_ms;
  std::vector<double> bare_ms;
  for (auto _ : state) {
    const auto p = time_to_mount(program, program_home.path);
    const auto b = time_to_mount(bare, bare_home.path);
    if (!p || !b) {
      state.SkipWithError("a start timed out");
      return;
    }
    program_ms.push_back(*p);
    bare_ms.push_back(*b);
    state.SetIterationTime(*p / 1000.0);
  }
  state.counters["program_ms"] = median(program_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["ratio"] = median(program_ms) / median(bare_ms);
}

BENCHMARK(BM_StartupAgainstBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
