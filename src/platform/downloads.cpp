/*
 * Finds the user's Downloads folder and makes it when asked. downloads_dir takes the home folder
 * from home_dir, then the last usable XDG_DOWNLOAD_DIR assignment in user-dirs.dirs, else
 * home/Downloads. parse_value accepts only a double-quoted value that starts with $HOME or "/",
 * and it undoes backslash escapes. create_downloads_dir accepts any existing folder. It creates a
 * folder outside home with create_dir_all, and one inside home with create_dirs_beneath, relative
 * to home.
 */
#include "platform/downloads.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/fileio.hpp"
#include "platform/home.hpp"

namespace platform {

namespace {

// One value of user-dirs.dirs: a double-quoted text that starts with "$HOME/" or "/", with
// backslash escapes. Anything else is not a usable entry.
std::optional<std::filesystem::path> parse_value(std::string_view v,
                                                 const std::filesystem::path& home) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // The value needs an opening quote and at least one more character, so an empty or unquoted
  // value is refused.
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  v.remove_prefix(1);
  std::string text;
  bool closed = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // A backslash takes the next character as it is, so an escaped quote does not close the value;
    // a final lone backslash is kept as itself.
    if (c == '\\' && i + 1 < v.size()) {
      text += v[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      text += c;
    }
  }
  // Anything after the closing quote is ignored, and a value with no closing quote is refused.
  if (!closed) return std::nullopt;
  // Example: "$HOME/Dl" gives home/Dl, and "$HOME" or "$HOME/" gives home itself. "$HOMEX" is
  // refused because the character after $HOME is not a slash.
  if (text.rfind("$HOME", 0) == 0) {
    std::string rest = text.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    // The leading slashes are gone here, so home / rest appends to home instead of replacing it
    // with an absolute path.
    return rest.empty() ? home : home / rest;
  }
  if (!text.empty() && text.front() == '/') return std::filesystem::path(text);
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& home) {
  std::filesystem::path config = home / ".config";
  // $XDG_CONFIG_HOME counts only when it is absolute; a relative or empty value leaves
  // home/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<std::filesystem::path> found;
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The key must start the line after any blanks. A longer name such as XDG_DOWNLOAD_DIRX is
    // then skipped by the '=' check.
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    // The last valid assignment wins, as when the file is sourced by a shell.
    if (auto p = parse_value(l, home)) found = std::move(p);
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // The fallback is taken only when the file names no usable value; nothing is checked on disk.
  if (auto xdg = xdg_download_dir(*home)) return xdg;
  return *home / "Downloads";
}

Beneath create_downloads_dir(const std::filesystem::path& home,
                             const std::filesystem::path& downloads) {
  // An existing folder is the user's, wherever its links lead: the commands write there too.
  std::error_code ignored;
  // An error from is_directory counts as "not a folder" and leads on to creation.
  if (std::filesystem::is_directory(downloads, ignored)) return {};
  const std::filesystem::path rel =
      downloads.lexically_normal().lexically_relative(home.lexically_normal());
  // The comparison is lexical, so links are not followed. Example: home /home/a with /home/a/Dl
  // gives Dl, and with /srv/dl gives ../../srv/dl. The result is empty when the two paths cannot
  // be related.
  const bool beneath_home = !rel.empty() && *rel.begin() != "..";
  if (!beneath_home) {
    // A folder outside home is created where it is named; on failure the result carries false and
    // the creation error.
    if (auto made = create_dir_all(downloads); !made) return BeneathFailure{false, made.error()};
    return {};
  }
  // Downloads is home itself, which is taken as already present.
  if (rel == ".") return {};
  return create_dirs_beneath(home, rel.string());
}

std::string downloads_outside_home_text(const std::filesystem::path& downloads) {
  return "Refused Downloads folder outside the home folder: " + downloads.string();
}

}  // namespace platform
