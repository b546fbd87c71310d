#include "platform/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// A path with an embedded NUL would be cut short by the system call and name another file.
bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return failure(kNulInName);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failure(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return failure(os_error_text(errno));
  return {};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (has_nul(path)) return failure(kNulInName);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return failure(os_error_text(err));
  }
  std::filesystem::path parent = path.parent_path();
  // The root is its own parent: nothing above it to create.
  if (parent.empty() || parent == path) return failure("failed to create whole tree");
  if (auto made = create_dir_all(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_dir(path)) return {};
  return failure(os_error_text(err));
}

bool entry_exists(const std::filesystem::path& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace platform
