/*
 * Decides whether a name would leave the Downloads folder, first by its text alone and then, with
 * a folder given, through check_beneath. Both checks refuse with one shared text.
 */
#include "platform/confine.hpp"

#include "platform/beneath.hpp"

namespace platform {

bool escapes_folder(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return true;
  std::size_t start = 0;
  // Using <= visits the last, possibly empty, component. For example, "a\..\b" splits into "a",
  // "..", "b" and is refused, while "a..b" is not.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string outside_downloads_text(std::string_view name) {
  return "Refused name outside the Downloads folder: " + std::string(name);
}

Result<void> refuse_outside_downloads(std::string_view name) {
  if (!escapes_folder(name)) return {};
  return failure(outside_downloads_text(name));
}

Result<void> refuse_outside_downloads(const std::filesystem::path& downloads, std::string_view name,
                                      std::optional<std::string_view> beneath) {
  if (auto allowed = refuse_outside_downloads(name); !allowed) return allowed;
  // check_beneath fails only when a name leads out, not when a part is missing.
  if (!check_beneath(downloads, beneath.value_or(name)))
    return failure(outside_downloads_text(name));
  return {};
}

}  // namespace platform
