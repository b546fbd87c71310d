/*
 * Drives the export_content command through test::NetBackend, passing a folder name and a JSON
 * list of items and collecting the printed lines. The tests fix the order of work. Every name is
 * checked against the Downloads folder, links included, before anything is created. The output
 * folder and every needed subfolder are made before any file is written. Then each item is decoded
 * and written, and a failure of one item is only printed. They also fix the exact answer texts,
 * the refusal of a Downloads folder reached through a link out of home, and how the items argument
 * is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/net_fixture.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using test::slurp;

// is_binary is a json value, so a case can pass null or a wrong type as well as true or false.
json item(std::string path, std::string content, json is_binary = false) {
  return {{"path", std::move(path)},
          {"content", std::move(content)},
          {"is_binary", std::move(is_binary)}};
}

class Export : public test::NetBackend {
 protected:
  // Runs export_content with the fields folderName and items and fills lines with what the command
  // printed.
  test::Answer export_items(const std::string& folder, json items,
                            std::vector<std::string>& lines) {
    return run_printing("export_content", {{"folderName", folder}, {"items", std::move(items)}},
                        lines);
  }
  // Path of an export folder directly under the fixture's Downloads folder.
  std::string folder(const std::string& name) const { return home.downloads() + "/" + name; }
};

TEST_F(Export, WritesEveryItemAndPrintsTheSteps) {
  std::vector<std::string> lines;
  // The names keep their spaces as given, and the item with a null is_binary is saved as text, as
  // its "Saved text file" line shows.
  auto a = export_items("vesper_outputs_2025-03-04T05-06-07-089Z",
                        json::array({item("images/image_1_Plan_ A_B.png", "iVBORw==", true),
                                     item("images/image_2_AI Prompt.png", "QUJD", true),
                                     item("conversation.md", "# Vesper Export\n", json())}),
                        lines);
  std::string out = folder("vesper_outputs_2025-03-04T05-06-07-089Z");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.json(), out);
  EXPECT_EQ(slurp(out + "/images/image_1_Plan_ A_B.png"), std::string("\x89PNG"));
  EXPECT_EQ(slurp(out + "/images/image_2_AI Prompt.png"), "ABC");
  EXPECT_EQ(slurp(out + "/conversation.md"), "# Vesper Export\n");
  // images gets one "Creating directory" line though two items live in it, and every folder line
  // comes before the first "Saving file to" line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Exporting content to folder: vesper_outputs_2025-03-04T05-06-07-089Z",
                       "Creating output directory: " + out,
                       "Creating directory: " + out + "/images",
                       "Saving file to: " + out + "/images/image_1_Plan_ A_B.png",
                       "Saved binary file: " + out + "/images/image_1_Plan_ A_B.png",
                       "Saving file to: " + out + "/images/image_2_AI Prompt.png",
                       "Saved binary file: " + out + "/images/image_2_AI Prompt.png",
                       "Saving file to: " + out + "/conversation.md",
                       "Saved text file: " + out + "/conversation.md",
                       "Export completed to: " + out,
                   }));
}

TEST_F(Export, CreatesNestedFoldersBeforeAnyFile) {
  std::vector<std::string> lines;
  auto a = export_items(
      "out", json::array({item("top.txt", "t"), item("a/b/c.txt", "c"), item("a/d.txt", "d")}),
      lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(slurp(folder("out") + "/a/b/c.txt"), "c");
  // The start values let a missing kind of line pass the ordering check, and the count below still
  // demands two folder lines.
  std::size_t last_dir = 0, first_save = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Creating directory: ", 0) == 0) last_dir = i;
    if (lines[i].rfind("Saving file to: ", 0) == 0) first_save = std::min(first_save, i);
  }
  EXPECT_LT(last_dir, first_save);
  // a/b/c.txt and a/d.txt need the folders a/b and a, each announced once, while top.txt sits in
  // the output folder itself.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.rfind("Creating directory: ", 0) == 0; }),
      2);
}

TEST_F(Export, ItemFailuresAreOnlyPrinted) {
  std::vector<std::string> lines;
  // bad.png's content ends in a newline, which the strict decoder refuses at offset 4. The item
  // named images collides with the images folder made earlier for bad.png, so writing it as text
  // hits a directory.
  auto a =
      export_items("out",
                   json::array({item("images/bad.png", "QUJD\n", true),
                                item("images", "not a folder"), item("conversation.md", "doc")}),
                   lines);
  // Failed items leave the command successful, later items are still written, and the closing line
  // is still printed.
  ASSERT_TRUE(a.ok) << a.payload;
  std::string out = folder("out");
  EXPECT_FALSE(fs::exists(out + "/images/bad.png"));
  EXPECT_EQ(slurp(out + "/conversation.md"), "doc");
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(
      has("Failed to decode base64 for " + out + "/images/bad.png: Invalid byte 10, offset 4."));
  EXPECT_TRUE(has("Failed to write text file " + out + "/images: Is a directory (os error 21)"));
  EXPECT_EQ(lines.back(), "Export completed to: " + out);
}

TEST_F(Export, RefusedNamesCreateNothing) {
  // Folder names and item paths that climb out with .., use either slash, are absolute or carry a
  // drive prefix. Each case puts a good item first.
  struct Case {
    std::string folder, path;
  } cases[] = {
      {"../x", "conversation.md"},
      {"C:\\x", "conversation.md"},
      {"\\x", "conversation.md"},
      {"/tmp/x", "conversation.md"},
      {"ok", "../x.md"},
      {"ok", "images/..\\..\\x.md"},
      {"ok", "/etc/x"},
      {"ok", "D:x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // first.md is valid and listed first, so its absence after the refusal shows all names are
    // checked before any write.
    auto a = export_items(c.folder, json::array({item("first.md", "1"), item(c.path, "x")}), lines);
    EXPECT_FALSE(a.ok) << c.folder << " " << c.path;
    EXPECT_EQ(a.payload.rfind("Refused name outside the Downloads folder: ", 0), 0u) << a.payload;
    EXPECT_FALSE(fs::exists(folder("ok"))) << c.path;
  }
  // Refused folder names such as ../x and /tmp/x must not have created anything either.
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

TEST_F(Export, LinksOutOfDownloadsCreateNothing) {
  const fs::path outside = home.path() + "/outside";
  const std::string dl = home.downloads();
  fs::create_directories(outside);
  fs::create_directories(dl + "/real");
  // link leads from Downloads to outside, while inside is a relative link to real and stays within
  // Downloads.
  fs::create_directory_symlink(outside, fs::path(dl) / "link");
  fs::create_directory_symlink("real", fs::path(dl) / "inside");
  struct Case {
    // refused is the name quoted in the payload: the folder name when the folder itself leads out,
    // else the item path as given.
    std::string folder, path, refused;
  } cases[] = {
      {"link", "conversation.md", "link"},
      {"link/new", "conversation.md", "link/new"},
      {"", "link/y.txt", "link/y.txt"},
      {"inside", "../link/y.txt", "../link/y.txt"},
      {"ok", "x/../../link/y.txt", "x/../../link/y.txt"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = export_items(c.folder, json::array({item("first.md", "1"), item(c.path, "x")}), lines);
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + c.refused)
        << c.folder << " " << c.path;
    EXPECT_FALSE(fs::exists(folder("ok")));
    // With an empty folder name the items would land in Downloads itself, so first.md there would
    // mean a write ran before the refusal.
    EXPECT_FALSE(fs::exists(fs::path(dl) / "first.md"));
  }
  EXPECT_TRUE(fs::is_empty(outside));

  // A link that stays inside is an ordinary folder.
  std::vector<std::string> lines;
  // Through the inside link the files land in real, the link's target.
  auto a = export_items(
      "inside", json::array({item("images/a.png", "QUJD", true), item("conversation.md", "c")}),
      lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(slurp(dl + "/real/images/a.png"), "ABC");
  EXPECT_EQ(slurp(dl + "/real/conversation.md"), "c");
}

TEST_F(Export, CreatesAMissingDownloadsFolder) {
  // With Downloads removed the command must create it, then the output folder and images below it.
  fs::remove_all(home.downloads());
  std::vector<std::string> lines;
  auto a = export_items(
      "out", json::array({item("images/a.png", "QUJD", true), item("conversation.md", "c")}),
      lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.json(), folder("out"));
  EXPECT_EQ(slurp(folder("out") + "/images/a.png"), "ABC");
  EXPECT_EQ(slurp(folder("out") + "/conversation.md"), "c");
}

// A missing Downloads folder is never made through a link that leads out of the home.
TEST_F(Export, DownloadsThroughALinkOutOfHomeIsRefused) {
  // outside is a sibling of the home folder, so anything reached through it lies outside home.
  const fs::path outside = fs::path(home.path()).parent_path() /
                           (fs::path(home.path()).filename().string() + "-outside");
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::string xdg_dir;  // user-dirs.dirs entry, "" for the plain home/Downloads
    std::string downloads;
  } cases[] = {
      {"Downloads itself a dangling link", "", home.downloads()},
      {"a folder on the way a link", "\"$HOME/away/Downloads\"", home.path() + "/away/Downloads"},
  };
  // Downloads becomes a dangling link to outside/dl and away a link to outside, and both cases
  // share these links.
  fs::remove_all(home.downloads());
  fs::create_symlink(outside / "dl", home.downloads());
  fs::create_directory_symlink(outside, fs::path(home.path()) / "away");
  for (const auto& c : cases) {
    fs::create_directories(home.path() + "/.config");
    // Each pass rewrites user-dirs.dirs, either empty for the plain home/Downloads or pointing
    // Downloads below away.
    std::ofstream(home.path() + "/.config/user-dirs.dirs")
        << (c.xdg_dir.empty() ? "" : "XDG_DOWNLOAD_DIR=" + c.xdg_dir + "\n");
    std::vector<std::string> lines;
    auto a = export_items("out", json::array({item("conversation.md", "c")}), lines);
    // The payload names the Downloads path as configured, not where its link leads.
    EXPECT_EQ(a.payload, "Refused Downloads folder outside the home folder: " + c.downloads)
        << c.what;
  }
  // Neither case may have created dl or anything else in outside.
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
}

TEST_F(Export, FolderFailuresStopBeforeTheItems) {
  // A plain file named taken makes creating the output folder fail with "File exists".
  std::ofstream(folder("taken")) << "a file";
  std::vector<std::string> lines;
  auto a = export_items("taken", json::array({item("conversation.md", "doc")}), lines);
  EXPECT_EQ(a.payload, "Failed to create output directory: File exists (os error 17)");

  fs::create_directories(folder("partly"));
  // A file named images inside partly blocks the images folder that 1.png needs.
  std::ofstream(folder("partly") + "/images") << "a file";
  a = export_items(
      "partly", json::array({item("conversation.md", "doc"), item("images/1.png", "QQ==", true)}),
      lines);
  EXPECT_EQ(a.payload, "Failed to create directory " + folder("partly") +
                           "/images: File exists (os error 17)");
  // conversation.md comes first in the list yet is not written, because folders are made before
  // any file.
  EXPECT_FALSE(fs::exists(folder("partly") + "/conversation.md"));
}

TEST_F(Export, ExportingAgainReplacesTheFiles) {
  std::vector<std::string> lines;
  ASSERT_TRUE(
      export_items("same", json::array({item("conversation.md", "first version")}), lines).ok);
  // Exporting into a folder that already exists succeeds and overwrites conversation.md.
  ASSERT_TRUE(export_items("same", json::array({item("conversation.md", "second")}), lines).ok);
  EXPECT_EQ(slurp(folder("same") + "/conversation.md"), "second");
}

TEST_F(Export, ReadsItemsLikeTheHost) {
  const std::string prefix = "invalid args `items` for command `export_content`: ";
  // All readable cases write a.md with x into the same folder read, and each reading error is the
  // prefix plus the exact text in want.
  struct Case {
    const char* name;
    json items;
    std::string want;  // "" when it is read
  } cases[] = {
      {"no list", json::object(), "invalid type: map, expected a sequence"},
      {"null list", nullptr, "invalid type: null, expected a sequence"},
      {"text item", json::array({"x"}), "invalid type: string \"x\", expected struct ExportItem"},
      {"number item", json::array({3}), "invalid type: integer `3`, expected struct ExportItem"},
      {"short array", json::array({json::array({"a.md", "x"})}),
       "invalid length 2, expected struct ExportItem with 3 elements"},
      {"long array", json::array({json::array({"a.md", "x", false, 1})}),
       "invalid length 4, expected struct ExportItem with 3 elements"},
      {"array item", json::array({json::array({"a.md", "x", nullptr})}), ""},
      {"missing path", json::array({{{"content", "x"}}}), "missing field `path`"},
      {"missing content", json::array({{{"path", "a.md"}}}), "missing field `content`"},
      {"number path", json::array({{{"path", 5}, {"content", "x"}}}),
       "invalid type: integer `5`, expected a string"},
      {"text flag", json::array({{{"path", "a.md"}, {"content", "x"}, {"is_binary", "yes"}}}),
       "invalid type: string \"yes\", expected a boolean"},
      {"extra keys and no flag",
       json::array({{{"path", "a.md"}, {"content", "x"}, {"mime", "text/plain"}}}), ""},
  };
  // A three-element array is read by position as path, content and flag, while two or four
  // elements are a length error. A null or missing flag and unknown keys are accepted.
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = export_items("read", c.items, lines);
    if (c.want.empty()) {
      EXPECT_TRUE(a.ok) << c.name << ": " << a.payload;
      EXPECT_EQ(slurp(folder("read") + "/a.md"), "x") << c.name;
    } else {
      EXPECT_EQ(a.payload, prefix + c.want) << c.name;
      // No printed lines shows the items are read before the command prints or writes anything.
      EXPECT_TRUE(lines.empty()) << c.name << ": the body must not run";
    }
  }
}

}  // namespace
