/*
 * Takes an exclusive, non-waiting flock on a lock file. The descriptor goes into a move-only
 * FileLock, whose close on destruction or move-assignment releases the lock.
 */
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fileio.hpp"

namespace platform {

// The moved-from object gets -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<FileLock>> claim_lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(os_error_text(errno));
  // The descriptor is wrapped before flock, so every return that does not hand the lock out still
  // closes it.
  FileLock lock(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::optional<FileLock>(std::move(lock));
  // EWOULDBLOCK means another open of the file holds the lock. That is reported as none, not as a
  // failure.
  if (errno == EWOULDBLOCK) return std::optional<FileLock>();
  return failure(os_error_text(errno));
}

}  // namespace platform
