/*
 * Tests the single-instance guard: a lock file that one process at a time may hold, and a bus name
 * made from the data folder. `claim_lock_file` returns a two-level result: the outer value says
 * whether the call worked at all, and the inner bool says whether the lock was won. Claims by
 * other processes are probed from forked children, which report their result only through their
 * exit status. The lock test holds a claim inside a scope, then in a child killed with SIGKILL, to
 * show the lock ends with its holder while the file stays on disk. The name test builds several
 * spellings of one folder and checks that each gives the same valid name.
 */
#include "main/instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/lock_file.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// A claim of the lock in a child process: true when it got the lock. The child only asks.
bool claimed_in_another_process(const fs::path& file) {
  // The child's exit status is the only channel back to the parent, so the answer is coded as 0 or
  // 1.
  const pid_t child = fork();
  if (child == 0) {
    auto lock = platform::claim_lock_file(file);
    // Status 0 only when the call worked and the lock was won. `_exit` ends the child without
    // running the test framework's exit handlers.
    _exit(lock && *lock ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that died by a signal, or exited with any other status, counts as not having claimed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LockFile, AnotherClaimFailsWhileHeldAndSucceedsOnceTheHolderIsGone) {
  test::TempHome home;
  const fs::path file = home.path() / "instance.lock";

  {
    // The outer value must be true before the inner bool can be read; the `error()` text is
    // streamed on failure.
    auto lock = platform::claim_lock_file(file);
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(*lock);
    EXPECT_FALSE(claimed_in_another_process(file));
    auto again = platform::claim_lock_file(file);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second claim in the same process fails too";
    EXPECT_EQ(fs::file_size(file), 0u) << "nothing is written into the file";
  }
  // Checked only after the scope has ended, so it is the destruction of `lock` that lets the child
  // claim again.
  EXPECT_TRUE(claimed_in_another_process(file)) << "released with its owner";

  // A holder killed outright: the file stays behind and blocks no later claim.
  int ready[2];
  // The pipe makes the parent wait until the holder has actually claimed before it starts probing.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    auto lock = platform::claim_lock_file(file);
    const char held = lock && *lock ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    // The holder keeps its lock only by staying alive, so it pauses forever until it is killed.
    for (;;) pause();
  }
  char held = 0;
  // Blocks until the holder has written its one byte, `y` or `n`.
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(held, 'y');
  EXPECT_FALSE(claimed_in_another_process(file));
  // The parent is refused too, even though it never held this lock while the holder lives.
  EXPECT_FALSE(*platform::claim_lock_file(file));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // SIGKILL leaves the file behind; the next claim must succeed on the existing file.
  ASSERT_TRUE(fs::exists(file));
  auto after = platform::claim_lock_file(file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after);
}

TEST(LockFile, AFileThatCannotBeOpenedIsAFailure) {
  test::TempHome home;
  auto missing = platform::claim_lock_file(home.path() / "no-such-folder" / "instance.lock");
  // A parent folder that does not exist is an error of the call (outer false), not a lost claim,
  // and its text includes "os error".
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
  // A link is not followed: the lock is on a file the folder's owner made.
  fs::create_symlink(home.path() / "elsewhere", home.path() / "link.lock");
  // A claim through a symbolic link fails, and the target of the link is not created by the
  // attempt.
  EXPECT_FALSE(platform::claim_lock_file(home.path() / "link.lock"));
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
}

// A valid well-known name: two or more elements of [A-Za-z0-9_-], none empty or starting with a
// digit, at most 255 characters.
bool valid_bus_name(const std::string& name) {
  // 255 bounds the whole name, dots included.
  if (name.empty() || name.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('.', start);
    // For the last element `end` is npos, which is passed as the length so `substr` takes the rest
    // of the string.
    const std::string element = name.substr(start, end == std::string::npos ? end : end - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (char c : element)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    ++elements;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A name with no dot has one element and is refused, as is any name that is only a single part.
  return elements >= 2;
}

TEST(InstanceBusName, OneValidNamePerFolder) {
  test::TempHome home;
  const fs::path folder = home.path() / ".vesper";
  const fs::path other = home.path() / "other" / ".vesper";
  fs::create_directories(folder);
  fs::create_directories(other);
  fs::create_directory_symlink(folder, home.path() / "link");

  // Every later case is compared with this name, made from the plain folder path.
  const std::string name = app::instance_bus_name(folder);
  EXPECT_TRUE(valid_bus_name(name)) << name;
  EXPECT_EQ(name.rfind("com.cobaltrelay.app.data_", 0), 0u) << name;

  struct Case {
    fs::path path;
    bool same;
  };
  // A trailing slash, a `..` through a sibling, and a symlink all reach the same folder. A sibling
  // folder, a longer name and the root must each give a different name.
  const Case cases[] = {
      {folder, true},
      {home.path() / ".vesper/", true},
      {home.path() / "other" / ".." / ".vesper", true},
      {home.path() / "link", true},
      {other, false},
      {home.path() / ".vesper-2", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    const std::string got = app::instance_bus_name(c.path);
    EXPECT_TRUE(valid_bus_name(got)) << c.path << ": " << got;
    EXPECT_EQ(got == name, c.same) << c.path << ": " << got;
  }
}

}  // namespace
