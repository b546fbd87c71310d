#include "platform/confine.hpp"

namespace platform {

bool escapes_folder(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> refuse_outside_downloads(std::string_view name) {
  if (!escapes_folder(name)) return std::nullopt;
  return "Refused name outside the Downloads folder: " + std::string(name);
}

}  // namespace platform
