#pragma once
// A lock on a file that says which process owns a folder. The kernel releases it when the process
// ends, however it ends, so a file left behind by a dead owner blocks no one.

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace platform {

// An exclusive flock(2) on an open file, held until the object is destroyed or the process ends.
// The descriptor is close-on-exec, so no child keeps the lock past its owner. Move-only.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend Result<std::optional<FileLock>> claim_lock_file(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the lock on the file `path` without waiting; the file is created (empty, mode 0600) when
// missing and never written. None when another open of it holds the lock (another process, or
// another claim of this one); a failure, as its cause, when the file cannot be opened or locked.
// Thread-safe.
Result<std::optional<FileLock>> claim_lock_file(const std::filesystem::path& path);

}  // namespace platform
