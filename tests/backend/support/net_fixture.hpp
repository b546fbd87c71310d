#pragma once
// The program's side over a fresh home folder with its Downloads folder, reached through the
// command bridge, with standard output captured for the console lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace test {

class NetBackend : public ::testing::Test {
 protected:
  explicit NetBackend(std::size_t workers = 4) : backend(workers) {}

  void SetUp() override {
    // Loopback servers are reached directly unless a test sets a proxy itself.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
    services = backend.start();
    home.root = backend.home().path().string();
    std::filesystem::create_directories(home.downloads());
  }

  Answer run(const std::string& name, nlohmann::json args) {
    return call(services, name, std::move(args));
  }

  // Runs one call with standard output captured; `lines` gets what it printed.
  Answer run_printing(const std::string& name, nlohmann::json args,
                      std::vector<std::string>& lines) {
    ::testing::internal::CaptureStdout();
    Answer a = call(services, name, std::move(args));
    std::istringstream out(::testing::internal::GetCapturedStdout());
    lines.clear();
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return a;
  }

  struct HomePaths {
    std::string root;
    const std::string& path() const { return root; }
    std::string downloads() const { return root + "/Downloads"; }
  };

  Backend backend;
  app::Services services;
  HomePaths home;
};

}  // namespace test
