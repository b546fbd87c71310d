// Steps beneath one folder: links that stay inside are followed, links out of it are refused,
// by the kernel's resolver and by the component walk alike.
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Resolver;
using test::slurp;

// root/ holds a folder, a file and links of every kind; outside/ sits beside it.
class Beneath : public ::testing::TestWithParam<Resolver> {
 protected:
  // Each test gets the layout fresh in a unique temporary folder. mkdtemp fills in the XXXXXX in
  // place, hence the mutable string.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cr-beneath-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    base = pattern;
    root = base / "root";
    outside = base / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(root / "sub" / "file") << "inside";
    std::ofstream(outside / "file") << "outside";
    // in and flink are relative links that stay inside root, one to a folder and one to a file.
    fs::create_directory_symlink("sub", root / "in");
    fs::create_symlink("sub/file", root / "flink");
    // dangling-in names a file that does not exist yet, inside sub.
    fs::create_symlink("sub/new", root / "dangling-in");
    // sub/.. resolves back to root itself, so self/sub is root/sub.
    fs::create_directory_symlink("sub/..", root / "self");
    // up leaves root by a relative "..", and abs leaves it by an absolute path.
    fs::create_directory_symlink("../outside", root / "up");
    fs::create_directory_symlink(outside, root / "abs");
    fs::create_symlink("../outside/file", root / "up-file");
    fs::create_symlink("../outside/new", root / "dangling-out");
    // deep points to root/up, so it escapes only through a second link.
    fs::create_directory_symlink("../up", root / "sub" / "deep");
    // loop points to itself, which the resolver must stop with ELOOP.
    fs::create_symlink("loop", root / "loop");
    // O_PATH opens root only as an anchor, and every lookup in open is made relative to this
    // descriptor.
    dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
  }
  void TearDown() override {
    ::close(dir);
    fs::remove_all(base);
  }
  // Opens with the resolver under test; the path opened, or "escapes", or the cause.
  std::string open(std::string_view name, int flags = O_PATH) {
    // The 0666 mode matters only when the flags create a file. error().escapes marks a refusal for
    // leaving root; any other failure carries cause, the system error text.
    auto opened_fd = platform::open_beneath(dir, name, flags, 0666, GetParam());
    if (!opened_fd) return opened_fd.error().escapes ? "escapes" : opened_fd.error().cause;
    const int fd = *opened_fd;
    // The descriptor's /proc link gives the absolute path that was actually opened, showing where
    // any links led.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string opened = fs::read_symlink(link).string();
    ::close(fd);
    return opened;
  }
  fs::path base, root, outside;
  int dir = -1;
};

TEST_P(Beneath, LinksAreFollowedOnlyWhileTheyStayInside) {
  const std::string r = root.string();
  // Links within root are followed, as in in/../flink, where ".." steps from sub back to root.
  // Anything that reaches outside, directly, through "..", or by a chain of links, is reported as
  // an escape instead of being opened. Other failures give the errno text with its number.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", r},
      {"sub/file", r + "/sub/file"},
      {"in/file", r + "/sub/file"},
      {"flink", r + "/sub/file"},
      {"self/sub", r + "/sub"},
      {"in/../flink", r + "/sub/file"},
      {"up", "escapes"},
      {"up/file", "escapes"},
      {"abs/file", "escapes"},
      {"up-file", "escapes"},
      {"in/deep/file", "escapes"},
      {"..", "escapes"},
      {"sub/../..", "escapes"},
      {"missing/x", "No such file or directory (os error 2)"},
      {"flink/x", "Not a directory (os error 20)"},
      {"loop", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.name), c.want) << c.name;
}

// O_CREAT follows dangling-in and makes sub/new. dangling-out and a path through up are refused
// before anything is made outside, as the two exists checks confirm.
TEST_P(Beneath, CreatingFollowsADanglingLinkOnlyInside) {
  EXPECT_EQ(open("dangling-in", O_WRONLY | O_CREAT | O_TRUNC), root.string() + "/sub/new");
  EXPECT_EQ(open("dangling-out", O_WRONLY | O_CREAT | O_TRUNC), "escapes");
  EXPECT_EQ(open("up/made", O_WRONLY | O_CREAT | O_TRUNC), "escapes");
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  // Opening root itself for writing fails with EISDIR rather than counting as an escape.
  EXPECT_EQ(open("", O_WRONLY | O_CREAT | O_TRUNC), "Is a directory (os error 21)");
}

// Every parameterized test runs once per resolver, labelled kernel or walk in the report.
INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath, ::testing::Values(Resolver::kernel, Resolver::walk),
                         [](const ::testing::TestParamInfo<Resolver>& p) {
                           return p.param == Resolver::kernel ? "kernel" : "walk";
                         });

using BeneathSteps = Beneath;

// These tests use the path-taking helpers rather than open, so they need no resolver parameter and
// run once each.
TEST_F(BeneathSteps, WritesNeverLeaveTheFolder) {
  for (std::string name : {"up/x", "up-file", "abs/x", "dangling-out", "in/deep/x"}) {
    // Each name would land outside through a relative, absolute, dangling or chained link, and
    // each must be refused as an escape.
    auto written = platform::write_beneath(root, name, "written");
    ASSERT_FALSE(written) << name;
    EXPECT_TRUE(written.error().escapes) << name;
  }
  EXPECT_EQ(slurp(outside / "file"), "outside");
  // outside still holds only its one file, so no refused write created anything there.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  // A write through flink, a link that stays inside, replaces its target's contents.
  EXPECT_TRUE(platform::write_beneath(root, "flink", "replaced"));
  EXPECT_EQ(slurp(root / "sub" / "file"), "replaced");
  auto missing = platform::write_beneath(root, "none/x", "");
  ASSERT_FALSE(missing);
  // A missing parent folder is an ordinary error, not an escape, and write_beneath does not make
  // it.
  EXPECT_EQ(missing.error().cause, "No such file or directory (os error 2)");
}

TEST_F(BeneathSteps, FoldersAreMadeOnlyInside) {
  // Every missing level is made, from a through c.
  EXPECT_TRUE(platform::create_dirs_beneath(root, "a/b/c"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  // in is followed, so d is made inside sub, and a folder that already exists counts as success.
  EXPECT_TRUE(platform::create_dirs_beneath(root, "in/d"));
  EXPECT_TRUE(fs::is_directory(root / "sub" / "d"));
  EXPECT_TRUE(platform::create_dirs_beneath(root, "sub"));
  // abs is refused even though it exists, because it leads outside.
  for (std::string name : {"up/x", "abs", "in/deep/y"}) {
    auto made = platform::create_dirs_beneath(root, name);
    ASSERT_FALSE(made) << name;
    EXPECT_TRUE(made.error().escapes) << name;
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(outside / "y"));
  // A file in the way gives EEXIST, and a path beneath a file gives ENOTDIR.
  auto file = platform::create_dirs_beneath(root, "sub/file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().cause, "File exists (os error 17)");
  auto under_file = platform::create_dirs_beneath(root, "sub/file/x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().cause, "Not a directory (os error 20)");
}

// check_beneath only resolves names. It refuses those that lead outside, even through missing or
// dangling parts, and accepts those inside whether or not they exist. Under the missing folder, up
// is just a name, not the link.
TEST_F(BeneathSteps, CheckingCreatesNothing) {
  struct Case {
    std::string name;
    bool escapes;
  } cases[] = {{"up", true},           {"up/new/x", true},    {"dangling-out", true},
               {"in/deep", true},      {"missing/up", false}, {"in/file", false},
               {"dangling-in", false}, {"new", false},        {"abs", true}};
  for (const auto& c : cases)
    EXPECT_EQ(!platform::check_beneath(root, c.name), c.escapes) << c.name;
  // dangling-in was checked, but its target was not created.
  EXPECT_FALSE(fs::exists(root / "sub" / "new"));
  // When the folder itself is missing, nothing can be followed, so the check passes.
  EXPECT_TRUE(platform::check_beneath(base / "none", "up"));
}

// entry_beneath asks whether the last name exists as an entry without following it. Dangling and
// looping links count, a name that is not there does not, and up/file fails because up leads
// outside.
TEST_F(BeneathSteps, EntriesAreSeenWithoutFollowingTheLast) {
  EXPECT_TRUE(platform::entry_beneath(root, "dangling-out"));
  EXPECT_TRUE(platform::entry_beneath(root, "loop"));
  EXPECT_TRUE(platform::entry_beneath(root, "in/file"));
  EXPECT_FALSE(platform::entry_beneath(root, "new"));
  EXPECT_FALSE(platform::entry_beneath(root, "up/file"));
}

// Staged files left by transfers that never ended are removed at start-up; what a running
// transfer holds, and every look-alike, stays.
TEST(StagedFiles, OnlyAbandonedOnesOfTheExactFormAreRemoved) {
  std::string pattern = (fs::temp_directory_path() / "cr-staged-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path base = pattern;
  const fs::path downloads = base / "Downloads";
  fs::create_directories(downloads / "sub");
  std::ofstream(base / "target.txt") << "target";

  // The removable form is ".cr-download-", exactly eight lowercase hex digits, then ".part". Each
  // kept file breaks one part of that form or sits in a subfolder.
  const std::vector<std::string> abandoned = {".cr-download-0123abcd.part",
                                              ".cr-download-ffffffff.part"};
  for (const auto& name : abandoned) std::ofstream(downloads / name) << "partial";
  const std::vector<std::string> kept_files = {".cr-download-0123ABCD.part",
                                               ".cr-download-0123abc.part",
                                               ".cr-download-0123abcde.part",
                                               ".cr-download-0123abcd.part.txt",
                                               "cr-download-0123abcd.part",
                                               ".cr-download-0123abcd.partial",
                                               ".cr-download-0123abcg.part",
                                               "report.part",
                                               ".hidden",
                                               "sub/.cr-download-44444444.part"};
  for (const auto& name : kept_files) std::ofstream(downloads / name) << "mine";
  // A folder, a symlink and a FIFO of the staged form are kept, so only regular files are removed,
  // and the symlink's target stays untouched.
  fs::create_directory(downloads / ".cr-download-11111111.part");
  fs::create_symlink(base / "target.txt", downloads / ".cr-download-22222222.part");
  ASSERT_EQ(::mkfifo((downloads / ".cr-download-33333333.part").c_str(), 0600), 0);

  // A transfer still running, as in this program or another instance of it.
  auto running = platform::StagedFile::create(downloads, "running.bin");
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->write("half"));
  std::string held;
  for (const auto& entry : fs::directory_iterator(downloads)) {
    const std::string name = entry.path().filename().string();
    if (platform::is_staged_name(name) && fs::is_regular_file(entry.symlink_status()) &&
        std::ranges::find(abandoned, name) == abandoned.end())
      held = name;
  }
  ASSERT_FALSE(held.empty());

  // The count returned equals the abandoned files removed, and sub is not searched, as its
  // staged-looking file shows.
  EXPECT_EQ(platform::remove_abandoned_staged_files(downloads), abandoned.size());
  for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(downloads / name)) << name;
  for (const auto& name : kept_files) EXPECT_EQ(slurp(downloads / name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(downloads / ".cr-download-11111111.part"));
  EXPECT_TRUE(fs::is_symlink(downloads / ".cr-download-22222222.part"));
  EXPECT_EQ(slurp(base / "target.txt"), "target");
  EXPECT_TRUE(fs::is_fifo(downloads / ".cr-download-33333333.part"));
  // The running transfer's staged file survives, even though its name has the removable form.
  EXPECT_TRUE(fs::exists(downloads / held));

  // The running transfer ends as if nothing happened.
  ASSERT_TRUE(running->write(" and the rest"));
  // After commit, the written contents appear under running.bin and the staged name is gone.
  ASSERT_TRUE(running->commit());
  EXPECT_EQ(slurp(downloads / "running.bin"), "half and the rest");
  EXPECT_FALSE(fs::exists(downloads / held));

  // A missing folder removes nothing and returns zero rather than failing.
  EXPECT_EQ(platform::remove_abandoned_staged_files(base / "none"), 0u);
  fs::remove_all(base);
}

}  // namespace
