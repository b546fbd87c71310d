/*
 * Checks app::log_error against the fixture's home folder. The first call creates the logs folder
 * and a file named for the local date, and each message is read back through home().log_text() and
 * home().log_messages(). A log that cannot be written must not change a command's answer or print
 * anything, and entries from concurrent threads must arrive whole.
 */
#include "main/error_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "support/backend_test.hpp"

namespace {

class ErrorLog : public test::BackendTest {};

TEST_F(ErrorLog, EntriesAreAppendedOneLineEachUnderTodaysFile) {
  // The logs folder must not exist yet, so the first log_error call has to create it.
  ASSERT_FALSE(std::filesystem::exists(home().data_dir() / "logs"));
  app::log_error("first failure");
  const std::string first = home().log_text();
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ERROR: first failure\n)")))
      << first;
  // The file is named after the local date that the line carries (barring a midnight between).
  EXPECT_NE(home().log_path().filename().string().find(first.substr(1, 10)), std::string::npos);

  // A message holding a newline comes back as two messages, and an empty message as an empty one.
  app::log_error("two\nlines");
  app::log_error("");
  app::log_error("ünïcode ✓");
  std::string all = home().log_text();
  // rfind at position 0 is a prefix test, so the first entry must still open the file unchanged.
  EXPECT_EQ(all.rfind(first, 0), 0u) << "earlier lines unchanged";
  EXPECT_EQ(home().log_messages(),
            (std::vector<std::string>{"first failure", "two", "lines", "", "ünïcode ✓"}));
  EXPECT_EQ(all.find('\r'), std::string::npos);
  EXPECT_EQ(all.back(), '\n');
}

TEST_F(ErrorLog, ALogThatCannotBeWrittenChangesNothingForTheCommand) {
  std::filesystem::create_directories(home().data_dir());
  // A plain file named logs blocks creating the logs folder, so every log write fails.
  std::ofstream(home().data_dir() / "logs") << "in the way";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // An empty id makes save_flow fail, which is the kind of error that gets logged.
  auto a = call("save_flow", {{"id", ""}, {"name", "n"}, {"data", "{}"}});
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.payload, "Flow ID cannot be empty");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(ErrorLog, ConcurrentEntriesArriveWhole) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        app::log_error("writer " + std::to_string(t) + " entry " + std::to_string(i) +
                       std::string(200, 'x'));
    });
  for (auto& w : writers) w.join();
  auto messages = home().log_messages();
  ASSERT_EQ(messages.size(), 400u);
  std::set<std::string> seen(messages.begin(), messages.end());
  // 8 writers times 50 entries gives 400, and the set size shows none were lost or duplicated.
  EXPECT_EQ(seen.size(), 400u);
  for (const auto& m : messages)
    EXPECT_TRUE(std::regex_match(m, std::regex("writer \\d entry \\d+x{200}"))) << m;
}

}  // namespace
