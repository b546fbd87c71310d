// `handle_download_event`: the name from the URL or the link, refused names, the next free name,
// and where a download lands.

#include "main/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The query and fragment are cut off before the last path piece is taken, so slashes in them don't
// count. An empty piece gives "download.zip". Percent escapes are kept. Blob and data URLs give
// what follows their last '/'. ".." and backslashes pass through here and are refused later.
TEST(DownloadName, LastPieceOfTheUrlPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/files/report.pdf", "report.pdf"},
      {"https://example.com/files/report.pdf?token=1/2", "report.pdf"},
      {"https://example.com/files/report.pdf#part/3", "report.pdf"},
      {"https://example.com/", "download.zip"},
      {"https://example.com", "download.zip"},
      {"https://example.com:8443?x=/y", "download.zip"},
      {"https://example.com/files/", "download.zip"},
      {"https://example.com/my%20file.txt", "my%20file.txt"},
      {"blob:app://localhost/0b6e2f1c-8a4e-4c1f-9d52-1f0c3c7d9e11",
       "0b6e2f1c-8a4e-4c1f-9d52-1f0c3c7d9e11"},
      {"data:text/plain,hello", "plain,hello"},
      {"data:text/plain;base64,aGk=", "plain;base64,aGk="},
      {"file:///tmp/a/b.txt", "b.txt"},
      {"https://example.com/a/..", ".."},
      {"https://example.com/a\\..\\b", "a\\..\\b"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(app::download_name(url), name) << url;
}

// Refused: "." and "..", the empty name, any '/' or '\\', and a drive-letter prefix such as "C:".
// Runs of dots inside a name, as in "..." or "a..b", are allowed.
TEST(DownloadName, RefusedNames) {
  const std::pair<const char*, bool> cases[] = {
      {"report.pdf", false}, {"my%20file.txt", false}, {"..", true},    {"a\\..\\b", true},
      {"..\\x", true},       {"\\root", true},         {"/abs", true},  {"C:evil", true},
      {"c:\\x", true},       {"...", false},           {"a..b", false}, {"download.zip", false},
      {".", true},           {"a/b.json", true},       {"", true},      {"My flow.json", false},
  };
  for (const auto& [name, refused] : cases)
    EXPECT_EQ(app::is_refused_download_name(name), refused) << name;
}

// A Downloads folder that holds exactly these names.
app::NameTaken holding(std::set<std::string> names) {
  // The set moves into the predicate, which reports a name as taken when the set holds it.
  return [names = std::move(names)](const std::string& name) { return names.count(name) > 0; };
}

// A free name is kept as is. Otherwise " (n)" goes before the last extension, with n counting up
// from 1 to the first free number. A taken "(1)" alone leaves the original free. "archive.tar.gz"
// numbers before ".gz" only, and ".hidden" counts as having no extension.
TEST(DownloadName, NextFreeNameNumbersCopiesBeforeTheExtension) {
  const struct {
    const char* name;
    std::set<std::string> present;
    const char* want;
  } cases[] = {
      {"My flow.json", {}, "My flow.json"},
      {"My flow.json", {"My flow.json"}, "My flow (1).json"},
      {"My flow.json", {"My flow.json", "My flow (1).json"}, "My flow (2).json"},
      {"My flow.json", {"My flow (1).json"}, "My flow.json"},
      {"report", {"report"}, "report (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".hidden", {".hidden"}, ".hidden (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::next_free_name(c.name, holding(c.present)), std::optional<std::string>(c.want))
        << c.name;
  }
}

std::string times(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A name longer than a folder entry may be is shortened, never failed.
TEST(DownloadName, LongNamesAreShortenedKeepingTheExtension) {
  const struct {
    const char* what;
    std::string name;
    std::set<std::string> present;
    std::string want;
  } cases[] = {
      {"fits exactly", times(251, "a") + ".pdf", {}, times(251, "a") + ".pdf"},
      {"300 characters", times(296, "a") + ".pdf", {}, times(251, "a") + ".pdf"},
      {"a copy makes room for its number",
       times(296, "a") + ".pdf",
       {times(251, "a") + ".pdf"},
       times(247, "a") + " (1).pdf"},
      {"never half a character",
       times(150, "\xc3\xa9") + ".txt",
       {},
       times(125, "\xc3\xa9") + ".txt"},
      {"four-byte characters",
       times(80, "\xf0\x9f\x98\x80") + ".md",
       {},
       times(63, "\xf0\x9f\x98\x80") + ".md"},
      {"no extension", times(300, "b"), {}, times(255, "b")},
      {"an extension too long to keep", "a." + times(300, "b"), {}, "a." + times(253, "b")},
  };
  for (const auto& c : cases) {
    auto got = app::next_free_name(c.name, holding(c.present));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
    // Checks against the platform's NAME_MAX, not only against the expected strings.
    EXPECT_LE(got->size(), std::size_t{NAME_MAX}) << c.what;
  }
}

TEST(DownloadName, NextFreeNameGivesUpWhenEveryNumberIsTaken) {
  // With every candidate taken, the result is nullopt rather than an endless search.
  EXPECT_EQ(app::next_free_name("x.txt", [](const std::string&) { return true; }), std::nullopt);
}

// For blob: and data: URLs, in any letter case, a non-empty link name wins over the URL's own
// piece. Other schemes, including "blobby", use their path. A refused link name or URL name gives
// nullopt with no fallback. The taken-name check numbers the result either way.
TEST(DownloadName, ObjectAndDataUrlsTakeTheLinkNameOthersTheirPath) {
  const struct {
    const char* url;
    const char* suggested;
    std::optional<std::string> want;
  } cases[] = {
      {"blob:app://localhost/0b6e2f1c-8a4e", "My flow.json", "My flow.json"},
      {"BLOB:app://localhost/0b6e2f1c-8a4e", "My flow.json", "My flow.json"},
      {"data:application/json,%7B%7D", "session.json", "session.json"},
      {"blob:app://localhost/0b6e2f1c-8a4e", "", "0b6e2f1c-8a4e"},
      {"data:text/plain,hello", "", "plain,hello"},
      {"https://example.com/files/report.pdf", "server-name.pdf", "report.pdf"},
      {"http://example.com/", "page.html", "download.zip"},
      {"blobby://example.com/x.txt", "y.txt", "x.txt"},
      {"blob:app://localhost/0b6e2f1c-8a4e", "../escape.json", std::nullopt},
      {"blob:app://localhost/0b6e2f1c-8a4e", "/etc/passwd", std::nullopt},
      {"blob:app://localhost/0b6e2f1c-8a4e", "sub/name.json", std::nullopt},
      {"blob:app://localhost/0b6e2f1c-8a4e", "C:evil.json", std::nullopt},
      {"https://example.com/a/..", "fine.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::choose_download_name(c.url, c.suggested, holding({})), c.want)
        << c.url << " / " << c.suggested;
  }
  EXPECT_EQ(app::choose_download_name("blob:app://localhost/1", "My flow.json",
                                      holding({"My flow.json"})),
            std::optional<std::string>("My flow (1).json"));
  EXPECT_EQ(app::choose_download_name("https://e.com/a.txt", "", holding({"a.txt"})),
            std::optional<std::string>("a (1).txt"));
}

class DownloadEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named per process and per test, so runs do not share it. TearDown removes it.
    folder = fs::temp_directory_path() /
             ("cr-downloads-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  app::FolderLookup lookup() const {
    // Returns the fixture's folder as the Downloads folder.
    return [f = folder] { return std::optional<fs::path>(f); };
  }
  fs::path folder;
};

TEST_F(DownloadEvents, RequestedDownloadIsSavedUnderTheUrlNameInDownloads) {
  // The three fields are the URL, the proposed destination and the link's suggested name. On
  // success, the handler rewrites the destination and prints both lines.
  host::DownloadEvent event =
      host::DownloadRequested{"https://example.com/files/report.pdf?x=1", "/tmp/page-name.pdf", ""};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app::handle_download_event(event, lookup()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, folder / "report.pdf");
  EXPECT_EQ(out, "Download requested from: https://example.com/files/report.pdf?x=1\nSaving to: " +
                     (folder / "report.pdf").string() + "\n");
}

TEST_F(DownloadEvents, ALinkNameTooLongForTheFolderIsShortenedAndCanBeWritten) {
  const std::string name = times(296, "n") + ".json";
  host::DownloadEvent event = host::DownloadRequested{"blob:app://localhost/1", "", name};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app::handle_download_event(event, lookup()));
  ::testing::internal::GetCapturedStdout();
  const fs::path destination = std::get<host::DownloadRequested>(event).destination;
  // 250 + ".json" = 255 bytes. Writing the file shows the shortened name is accepted by the file
  // system.
  EXPECT_EQ(destination, folder / (times(250, "n") + ".json"));
  std::ofstream(destination) << "saved";
  EXPECT_TRUE(fs::exists(destination));
}

TEST_F(DownloadEvents, ObjectUrlIsSavedUnderTheLinkNameBesideEarlierCopies) {
  std::ofstream(folder / "My flow.json") << "earlier";
  // A dangling link counts as taken too: the new file never goes through it.
  fs::create_symlink(folder / "nowhere", folder / "My flow (1).json");
  host::DownloadEvent event =
      host::DownloadRequested{"blob:app://localhost/0b6e2f1c", "/tmp/proposed", "My flow.json"};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app::handle_download_event(event, lookup()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The real file and the dangling link both count as taken, so the name becomes "(2)".
  EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, folder / "My flow (2).json");
  EXPECT_EQ(out, "Download requested from: blob:app://localhost/0b6e2f1c\nSaving to: " +
                     (folder / "My flow (2).json").string() + "\n");
  std::ifstream earlier(folder / "My flow.json");
  // The earlier file keeps its content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
}

TEST_F(DownloadEvents, RefusedNameCancelsAndKeepsTheProposal) {
  host::DownloadEvent event =
      host::DownloadRequested{"https://example.com/a/..", "/tmp/proposed", ""};
  ::testing::internal::CaptureStdout();
  // A refused name returns false, keeps the proposed destination, sets the refusal text and prints
  // only the first line.
  EXPECT_FALSE(app::handle_download_event(event, lookup()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, "/tmp/proposed");
  EXPECT_EQ(std::get<host::DownloadRequested>(event).refusal, "The name `..` is not a file name");
  EXPECT_EQ(out, "Download requested from: https://example.com/a/..\n");
}

// A Downloads folder that is a file: the refusal says where and why, as the page is told (the web
// view itself would only say that the download was cancelled).
TEST_F(DownloadEvents, AFolderThatCannotTakeTheFileRefusesWithTheSystemsText) {
  std::ofstream(folder / "Downloads") << "not a folder";
  host::DownloadEvent event =
      host::DownloadRequested{"blob:app://localhost/1", "/tmp/proposed", "My flow.json"};
  ::testing::internal::CaptureStdout();
  // The lookup names a plain file, so the folder cannot take the download.
  EXPECT_FALSE(app::handle_download_event(
      event, [f = folder] { return std::optional<fs::path>(f / "Downloads"); }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      std::get<host::DownloadRequested>(event).refusal,
      "Could not save into " + (folder / "Downloads").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, "/tmp/proposed");
}

// The web view writes the file itself, so nothing that is already there is handed to it: an
// entry of any kind, a link included, takes the next free name, and nothing is written outside.
TEST_F(DownloadEvents, ExistingEntriesAndLinksTakeTheNextFreeName) {
  // A sibling folder that the links point into. Nothing may be created in it.
  const fs::path outside = folder.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(folder / "have.pdf") << "mine";
  fs::create_symlink(outside / "new.pdf", folder / "dangling.pdf");
  fs::create_symlink(outside / "x", folder / "link.pdf");
  fs::create_directory(folder / "dir.pdf");
  // A file, a dangling link, a live link and a directory each count as taken.
  for (std::string stem : {"have", "dangling", "link", "dir"}) {
    host::DownloadEvent event =
        host::DownloadRequested{"https://example.com/" + stem + ".pdf", "/tmp/proposed", ""};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(app::handle_download_event(event, lookup())) << stem;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, folder / (stem + " (1).pdf"))
        << stem;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
}

TEST_F(DownloadEvents, WithoutADownloadsFolderTheProposalStays) {
  host::DownloadEvent event =
      host::DownloadRequested{"https://example.com/x.bin", "/tmp/proposed.bin", ""};
  ::testing::internal::CaptureStdout();
  // A lookup with no folder still lets the download go on, leaving the destination as proposed and
  // printing no "Saving to" line.
  EXPECT_TRUE(app::handle_download_event(event, [] { return std::optional<fs::path>(); }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::get<host::DownloadRequested>(event).destination, "/tmp/proposed.bin");
  EXPECT_EQ(out.find("Saving to: "), std::string::npos);
}

TEST_F(DownloadEvents, FinishedLines) {
  const struct {
    host::DownloadFinished finished;
    std::string line;
  } cases[] = {
      {{"https://e.com/a.txt", fs::path("/d/a.txt"), true},
       "Download finished: https://e.com/a.txt to /d/a.txt, success: true\n"},
      {{"https://e.com/a.txt", fs::path("/d/a.txt"), false},
       "Download finished: https://e.com/a.txt to /d/a.txt, success: false\n"},
      {{"https://e.com/a.txt", std::nullopt, false},
       "Download finished: https://e.com/a.txt to unknown location, success: false\n"},
      {{"blob:app://localhost/1", fs::path("/d/a.json"), false, "Permission denied"},
       "Download finished: blob:app://localhost/1 to /d/a.json, success: false, Permission "
       "denied\n"},
  };
  for (const auto& c : cases) {
    host::DownloadEvent event = c.finished;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(app::handle_download_event(event, lookup()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST(DownloadsFolder, FollowsHomeAndIsCreated) {
  const fs::path home = fs::temp_directory_path() / ("cr-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  // HOME is pointed at a fresh temporary folder only for the lookup, then restored when it was
  // set.
  setenv("HOME", home.c_str(), 1);
  const auto folder = app::downloads_folder();
  if (old) setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, home / "Downloads");
  // The folder is created, not only named.
  EXPECT_TRUE(fs::is_directory(*folder));
  fs::remove_all(home);
}

}  // namespace
