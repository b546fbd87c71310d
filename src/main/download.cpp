#include "main/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/beneath.hpp"
#include "platform/confine.hpp"
#include "platform/console.hpp"
#include "platform/downloads.hpp"
#include "platform/fileio.hpp"
#include "platform/home.hpp"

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

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// The name asked for: an object or data URL names no file (its path is an identifier or the data
// itself), so the page's link names it.
std::string asked_name(std::string_view url, std::string_view suggested) {
  const bool page_object = has_scheme(url, "blob") || has_scheme(url, "data");
  return page_object && !suggested.empty() ? std::string(suggested) : download_name(url);
}

// Why a new file cannot go into `folder`: it is no folder, or it cannot be written; none when it
// can.
std::optional<std::string> unusable_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::os_error_text(errno);
  ::close(fd);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return platform::os_error_text(errno);
  return std::nullopt;
}

// Why choose_download_name gave no name.
std::string refusal_text(std::string_view url, std::string_view suggested) {
  const std::string name = asked_name(url, suggested);
  if (is_refused_download_name(name)) return "The name `" + name + "` is not a file name";
  return "No free name for `" + name + "` in the Downloads folder";
}

}  // namespace

std::string download_name(std::string_view url) {
  const std::string_view path = url_path(url);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? "download.zip" : std::string(last);
}

bool is_refused_download_name(std::string_view name) {
  return name.empty() || name == "." || name.find('/') != std::string_view::npos ||
         platform::escapes_folder(name);
}

std::string fit_name(std::string stem, std::string_view tag, std::string extension) {
  // An "extension" that would leave the stem little room is no extension worth keeping.
  if (extension.size() + tag.size() > kNameMax / 2) {
    stem += extension;
    extension.clear();
  }
  const std::size_t room = kNameMax - tag.size() - extension.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    // Never half a character: step back over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + std::string(tag) + extension;
}

std::optional<std::string> next_free_name(const std::string& name, const NameTaken& taken) {
  const std::filesystem::path as_path(name);
  const std::string stem = as_path.stem().string();
  const std::string extension = as_path.extension().string();
  const std::string first = name.size() <= kNameMax ? name : fit_name(stem, "", extension);
  if (!taken(first)) return first;
  // Bounded, so a folder full of copies cannot hold the event loop.
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = fit_name(stem, " (" + std::to_string(n) + ")", extension);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> choose_download_name(std::string_view url, std::string_view suggested,
                                                const NameTaken& taken) {
  const std::string name = asked_name(url, suggested);
  if (is_refused_download_name(name)) return std::nullopt;
  return next_free_name(name, taken);
}

std::optional<std::filesystem::path> downloads_folder() {
  auto folder = platform::downloads_dir();
  if (!folder) return std::nullopt;
  // The known folder always exists where the program came from; here a fresh home may lack it.
  // A folder that cannot be made fails the download itself.
  (void)platform::create_downloads_dir(platform::home_dir().value_or(""), *folder);
  return folder;
}

bool handle_download_event(host::DownloadEvent& event, const FolderLookup& folder) {
  if (auto* finished = std::get_if<host::DownloadFinished>(&event)) {
    platform::out_line(
        "Download finished: " + finished->url + " to " +
        (finished->path ? finished->path->string() : std::string("unknown location")) +
        ", success: " + (finished->success ? "true" : "false") +
        (finished->failure.empty() ? "" : ", " + finished->failure));
    return true;
  }
  auto& requested = std::get<host::DownloadRequested>(event);
  platform::out_line("Download requested from: " + requested.url);
  const auto downloads = folder();
  if (!downloads) return true;
  // The web view only says "Load request cancelled" when it cannot open the file of a page's
  // object, so a folder that cannot take the file is refused here with the system's text.
  if (const auto unusable = unusable_folder(*downloads)) {
    requested.refusal = "Could not save into " + downloads->string() + ": " + *unusable;
    return false;
  }
  // The web view writes the file itself: it never replaces what is there, a link included (an
  // entry of any kind takes the next free name), and never follows a link out of the folder.
  const auto name = choose_download_name(
      requested.url, requested.suggested_name,
      [&](const std::string& candidate) { return platform::entry_beneath(*downloads, candidate); });
  if (!name) {
    requested.refusal = refusal_text(requested.url, requested.suggested_name);
    return false;
  }
  if (const auto beneath = platform::check_beneath(*downloads, *name); !beneath) {
    requested.refusal = beneath.error().escapes ? platform::outside_downloads_text(*name)
                                                : "Could not save into " + downloads->string() +
                                                      ": " + beneath.error().cause;
    return false;
  }
  requested.destination = *downloads / *name;
  platform::out_line("Saving to: " + requested.destination.string());
  return true;
}

}  // namespace app
