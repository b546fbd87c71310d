#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace {

// The value of a result, or its failure marked as such, so that a comparison shows which.
std::string text_of(const platform::Result<std::string>& r) {
  return r ? r.value() : "failed: " + r.error();
}

TEST(Protect, SealsWithAFreshNonceAndOpensOnlyIntactValues) {
  test::TempHome home;
  auto a = platform::protect("sk-secret");
  auto b = platform::protect("sk-secret");
  ASSERT_TRUE(a.ok() && b.ok()) << text_of(a);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find("sk-secret"), std::string::npos);
  EXPECT_TRUE(platform::is_protected(*a));
  EXPECT_EQ(text_of(platform::unprotect(*a)), "sk-secret");
  EXPECT_EQ(text_of(platform::unprotect(text_of(platform::protect("")))), "");

  std::string tampered = *a;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::string broken[] = {tampered, a->substr(0, 20), "protected:v1:%%%", "sk-plain"};
  for (const auto& value : broken) {
    auto opened = platform::unprotect(value);
    ASSERT_FALSE(opened.ok()) << value;
    EXPECT_FALSE(opened.error().empty());
  }
}

TEST(Protect, TheKeyLivesUnderTheUsersConfigFolder) {
  test::TempHome home;
  EXPECT_EQ(platform::protection_key_path(), home.key_path());
  setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  EXPECT_EQ(platform::protection_key_path(),
            home.path() / "cfg" / "cobalt-relay" / "protection.key");
  ASSERT_TRUE(platform::protect("x").ok());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "cfg" / "cobalt-relay" / "protection.key"));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Protect, ConcurrentFirstUsesAgreeOnOneKey) {
  test::TempHome home;
  std::vector<std::string> sealed(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back(
        [&sealed, i] { sealed[i] = text_of(platform::protect("value " + std::to_string(i))); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(text_of(platform::unprotect(sealed[i])), "value " + std::to_string(i));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.key_path().parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary key file is left behind";
}

}  // namespace
