#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/protect.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(Protect, SealsWithAFreshNonceAndOpensOnlyIntactValues) {
  test::TempHome home;
  auto a = platform::protect("sk-secret");
  auto b = platform::protect("sk-secret");
  ASSERT_TRUE(a.ok && b.ok) << a.text;
  EXPECT_NE(a.text, b.text);
  EXPECT_EQ(a.text.find("sk-secret"), std::string::npos);
  EXPECT_TRUE(platform::is_protected(a.text));
  EXPECT_EQ(platform::unprotect(a.text).text, "sk-secret");
  EXPECT_EQ(platform::unprotect(platform::protect("").text).text, "");

  std::string tampered = a.text;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::string broken[] = {tampered, a.text.substr(0, 20), "protected:v1:%%%", "sk-plain"};
  for (const auto& value : broken) {
    auto opened = platform::unprotect(value);
    EXPECT_FALSE(opened.ok) << value;
    EXPECT_FALSE(opened.text.empty());
  }
}

TEST(Protect, TheKeyLivesUnderTheUsersConfigFolder) {
  test::TempHome home;
  EXPECT_EQ(platform::protection_key_path(), home.key_path());
  setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  EXPECT_EQ(platform::protection_key_path(), home.path() / "cfg" / "cobalt-relay" / "protection.key");
  ASSERT_TRUE(platform::protect("x").ok);
  EXPECT_TRUE(std::filesystem::exists(home.path() / "cfg" / "cobalt-relay" / "protection.key"));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Protect, ConcurrentFirstUsesAgreeOnOneKey) {
  test::TempHome home;
  std::vector<std::string> sealed(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&sealed, i] { sealed[i] = platform::protect("value " + std::to_string(i)).text; });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(platform::unprotect(sealed[i]).text, "value " + std::to_string(i));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.key_path().parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary key file is left behind";
}

}  // namespace
