#include "main/download.hpp"

#include <system_error>

#include "platform/beneath.hpp"
#include "platform/console.hpp"
#include "platform/confine.hpp"
#include "platform/downloads.hpp"

namespace app {

namespace {

// The URL's path: after the authority when there is one, else everything after the scheme's
// ":" (object and data URLs), up to "?" or "#".
std::string_view url_path(std::string_view url) {
  const auto colon = url.find(':');
  std::string_view rest = colon == std::string_view::npos ? url : url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::string download_name(std::string_view url) {
  const std::string_view path = url_path(url);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? "download.zip" : std::string(last);
}

bool is_refused_download_name(std::string_view name) {
  return name.empty() || platform::escapes_folder(name);
}

std::optional<std::filesystem::path> downloads_folder() {
  auto folder = platform::downloads_dir();
  if (!folder) return std::nullopt;
  // The known folder always exists where the program came from; here a fresh home may lack it.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  return folder;
}

bool handle_download_event(host::DownloadEvent& event, const FolderLookup& folder) {
  if (auto* finished = std::get_if<host::DownloadFinished>(&event)) {
    platform::out_line(
        "Download finished: " + finished->url + " to " +
        (finished->path ? finished->path->string() : std::string("unknown location")) +
        ", success: " + (finished->success ? "true" : "false"));
    return true;
  }
  auto& requested = std::get<host::DownloadRequested>(event);
  platform::out_line("Download requested from: " + requested.url);
  const auto downloads = folder();
  if (!downloads) return true;
  const std::string name = download_name(requested.url);
  if (is_refused_download_name(name)) return false;
  // The web view writes the file itself: it never replaces what is there, a link included, and
  // never follows a link out of the folder.
  if (platform::check_beneath(*downloads, name) || platform::entry_beneath(*downloads, name))
    return false;
  requested.destination = *downloads / name;
  platform::out_line("Saving to: " + requested.destination.string());
  return true;
}

}  // namespace app
