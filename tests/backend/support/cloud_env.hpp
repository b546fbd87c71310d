#pragma once
// Tests that read the cloud variables (base addresses, bounds) start and end with none of them
// set, so a case sees only what it sets itself.

#include <gtest/gtest.h>
#include <stdlib.h>

namespace test {

class CloudVariablesCleared : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name :
         {"COBALT_OPENAI_BASE_URL", "COBALT_ANTHROPIC_BASE_URL", "COBALT_GEMINI_BASE_URL",
          "COBALT_PERPLEXITY_BASE_URL", "COBALT_CLOUD_TIMEOUT_MS", "COBALT_STALLED_BODY_MS"})
      ::unsetenv(name);
  }
};

}  // namespace test
