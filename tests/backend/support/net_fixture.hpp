#pragma once
// A backend as the page reaches it: a temporary HOME, the managed state built by start-up, a
// real worker pool, and standard output captured for the console lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/runtime.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

namespace test {

class NetBackend : public ::testing::Test {
 protected:
  explicit NetBackend(std::size_t workers = 4) : runtime_(workers) {}

  void SetUp() override {
    // Loopback servers are reached directly unless a test sets a proxy itself.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
    auto built = app::build_app_state();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<app::AppState>>(built));
    services.state = std::get<std::shared_ptr<app::AppState>>(built);
    services.runtime = &runtime_;
  }

  Answer run(const std::string& name, nlohmann::json args) { return call(services, name, std::move(args)); }

  // Runs one call with standard output captured; `lines` gets what it printed.
  Answer run_printing(const std::string& name, nlohmann::json args, std::vector<std::string>& lines) {
    ::testing::internal::CaptureStdout();
    Answer a = call(services, name, std::move(args));
    std::istringstream out(::testing::internal::GetCapturedStdout());
    lines.clear();
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return a;
  }

  TempHome home;
  app::Services services;

 private:
  host::Runtime runtime_;
};

}  // namespace test
