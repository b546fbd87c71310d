#pragma once
// The web view's download events, as the host hands them to the window's download handler.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace host {

struct DownloadRequested {
  std::string url;
  std::filesystem::path destination;  // proposed by the web view; the handler may replace it
  // The web view's suggested file name (for a link, its download name); may be empty.
  std::string suggested_name;
  // Set by a handler that refuses the download: why, as the page that started it is told.
  std::string refusal{};
};

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::string failure{};  // why it did not succeed: the handler's refusal or the web view's error
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// True lets a requested download proceed; false cancels it (with its `refusal`). No effect for a
// finished one. Called on the event-loop thread. How each download it let proceed or refused
// ended is then told to the page of the view that started it.
using DownloadHandler = std::function<bool(DownloadEvent&)>;

}  // namespace host
