/*
 * Appends one timestamped line per call to a per-day log file in the data folder. It creates the
 * folders as needed and drops the entry on any failure.
 */
#include "main/error_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "main/data_folder.hpp"
#include "platform/clock.hpp"
#include "platform/home.hpp"

namespace app {

void log_error(std::string_view message) {
  // Looked up anew for each entry; without a home the folder is relative to the current one.
  std::filesystem::path folder =
      platform::home_dir().value_or(std::filesystem::path()) / kDataFolderName / "logs";
  std::error_code ignored;
  // Errors are ignored here; if the folder cannot be made, the open below fails and the entry is
  // dropped.
  std::filesystem::create_directories(folder, ignored);

  std::filesystem::path file = folder / ("error-" + platform::local_now("%Y-%m-%d") + ".log");
  std::string line = "[" + platform::local_now("%Y-%m-%d %H:%M:%S") + "] ERROR: ";
  line.append(message);
  line.push_back('\n');

  // O_APPEND puts every write at the current end of the file, so entries from several threads or
  // processes do not overwrite each other.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    // An interrupted write is retried; a zero-length or failing write abandons the rest of the
    // line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace app
