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
};

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// True lets a requested download proceed; false cancels it. No effect for a finished one.
// Called on the event-loop thread.
using DownloadHandler = std::function<bool(DownloadEvent&)>;

}  // namespace host
