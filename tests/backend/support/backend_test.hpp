#pragma once
// A test fixture with the program's side started over a fresh home folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/harness.hpp"
#include "support/temp_home.hpp"

namespace test {

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { services = backend.start(); }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call(services, name, std::move(args));
  }
  // The answer and everything the command printed on standard output meanwhile.
  std::pair<Answer, std::string> call_printing(const std::string& name,
                                               nlohmann::json args = nlohmann::json::object()) {
    ::testing::internal::CaptureStdout();
    auto answer = call(name, std::move(args));
    return {answer, ::testing::internal::GetCapturedStdout()};
  }
  RawDb raw() { return RawDb(backend.home().db_path()); }
  TempHome& home() { return backend.home(); }

  Backend backend;
  app::Services services;
};

}  // namespace test
