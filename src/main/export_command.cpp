/*
 * Runs the export_content command, which writes page-supplied items into a named folder inside the
 * Downloads folder. Every name, the folder's and each item's joined with it, is checked against
 * the Downloads folder before anything is created. Then the Downloads folder itself, the export
 * folder and each distinct item parent are made. Finally each item is written, binary ones after
 * base64 decoding. A failure before the writing step rejects the call with its text.
 */
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "main/base64.hpp"
#include "main/commands.hpp"
#include "main/export_items.hpp"
#include "platform/beneath.hpp"
#include "platform/confine.hpp"
#include "platform/console.hpp"
#include "platform/downloads.hpp"
#include "platform/home.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

// The item's folder as written: "images/x.png" gives "images", "x.png" gives nothing.
std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace

void run_export_content(Frame& f) {
  auto folder_name_arg = f.text("folderName");
  auto items_arg = f.read("items", read_export_items);
  // Both arguments are read before this check, so the optionals are dereferenced only when neither
  // was refused.
  if (f.refused()) return;
  std::string folder_name = std::move(*folder_name_arg);
  std::vector<ExportItem> items = std::move(*items_arg);

  platform::out_line("Exporting content to folder: " + folder_name);
  auto downloads = platform::downloads_dir();
  if (!downloads) return f.reply(Outcome::fail(std::string(platform::kNoDownloads)));
  // Every name is judged, links on the way included, before anything is created.
  if (auto allowed = platform::refuse_outside_downloads(*downloads, folder_name); !allowed)
    return f.reply(Outcome::fail(allowed.error()));
  for (const auto& item : items)
    if (auto allowed = platform::refuse_outside_downloads(
            *downloads, item.path, platform::join_beneath(folder_name, item.path));
        !allowed)
      return f.reply(Outcome::fail(allowed.error()));

  // When a path escapes the Downloads folder, the message names only the offending piece (the
  // folder name or the item path). Other failures put the step's text before the system's cause.
  auto refusal = [&](const platform::BeneathFailure& e, std::string_view name,
                     const std::string& step) {
    return e.escapes ? platform::outside_downloads_text(name) : step + e.cause;
  };
  fs::path folder = *downloads / folder_name;
  platform::out_line("Creating output directory: " + folder.string());
  // A fresh home has no Downloads folder yet: it is one of the missing parents.
  if (auto made = platform::create_downloads_dir(platform::home_dir().value_or(""), *downloads);
      !made)
    return f.reply(Outcome::fail(made.error().escapes
                                     ? platform::downloads_outside_home_text(*downloads)
                                     : "Failed to create output directory: " + made.error().cause));
  if (auto made = platform::create_dirs_beneath(*downloads, folder_name); !made)
    return f.reply(
        Outcome::fail(refusal(made.error(), folder_name, "Failed to create output directory: ")));

  // The set creates each parent once, in sorted order, so "a" comes before "a/b". For example,
  // items "img/x.png" and "img/y.png" give the single parent "img".
  std::set<std::string> parents;
  for (const auto& item : items)
    if (std::string parent = parent_of(item.path); !parent.empty()) parents.insert(parent);
  for (const auto& parent : parents) {
    fs::path dir = folder / parent;
    platform::out_line("Creating directory: " + dir.string());
    if (auto made =
            platform::create_dirs_beneath(*downloads, platform::join_beneath(folder_name, parent));
        !made)
      return f.reply(Outcome::fail(
          refusal(made.error(), parent, "Failed to create directory " + dir.string() + ": ")));
  }

  for (const auto& item : items) {
    fs::path file = folder / item.path;
    // The write uses the same joined name that was checked before creation; `file` serves only the
    // console lines.
    const std::string name = platform::join_beneath(folder_name, item.path);
    platform::out_line("Saving file to: " + file.string());
    if (item.is_binary) {
      auto decoded = decode_base64(item.content);
      if (!decoded) {
        platform::out_line("Failed to decode base64 for " + file.string() + ": " + decoded.error());
        // A bad item is skipped rather than ending the export: the remaining items are still
        // written.
        continue;
      }
      if (auto written = platform::write_beneath(*downloads, name, *decoded); !written)
        platform::out_line("Failed to write binary file " + file.string() + ": " +
                           refusal(written.error(), item.path, ""));
      else
        platform::out_line("Saved binary file: " + file.string());
    } else if (auto written = platform::write_beneath(*downloads, name, item.content); !written) {
      platform::out_line("Failed to write text file " + file.string() + ": " +
                         refusal(written.error(), item.path, ""));
    } else {
      platform::out_line("Saved text file: " + file.string());
    }
  }

  platform::out_line("Export completed to: " + folder.string());
  // The reply is the folder's path even when some items failed; only the console lines show which
  // ones.
  f.reply(Outcome::ok(folder.string()));
}

}  // namespace app
