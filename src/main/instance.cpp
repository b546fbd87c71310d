#include "main/instance.hpp"

#include <system_error>

#include "platform/digest.hpp"

namespace app {

namespace {

// The configuration's identifier; the generated context is not built yet when this is needed.
constexpr std::string_view kBusNamePrefix = "com.cobaltrelay.app.data_";

}  // namespace

std::string instance_bus_name(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, ec);
  if (ec) folder = std::filesystem::absolute(data_folder, ec).lexically_normal();
  // A trailing separator names the same folder.
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::string(kBusNamePrefix) + platform::hex_digest(text);
}

std::string handed_over_text(const std::filesystem::path& data_folder) {
  return "Cobalt Relay is already running on " + data_folder.string() +
         "; its window was brought to the front";
}

std::string not_raised_text(const std::filesystem::path& data_folder, std::string_view why) {
  return "Cobalt Relay is already running on " + data_folder.string() +
         "; its window could not be brought to the front (" + std::string(why) + ")";
}

}  // namespace app
