#include "platform/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/random.hpp"

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one look-up

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

BeneathFailure escaped() { return {true, {}}; }
BeneathFailure system_failure(int err) { return {false, os_error_text(err)}; }

std::deque<std::string> components(std::string_view name) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    parts.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The target of the link `name` in `dir`, or none when it is no link.
std::optional<std::string> link_target(int dir, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

enum class Last { open, make_dir, stat };

// One component at a time from `dir`, never following a link implicitly: a link's target is
// spliced in front of the remaining components. `last` says what happens to the final one.
int walk(int dir, std::string_view name, int flags, mode_t mode, Last last,
         BeneathFailure& failure) {
  if (name.size() >= PATH_MAX) {
    failure = system_failure(ENAMETOOLONG);
    return -1;
  }
  std::vector<Fd> stack;
  stack.emplace_back(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (stack.back().get() < 0) {
    failure = system_failure(errno);
    return -1;
  }
  std::deque<std::string> rest = components(name);
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    const bool final = rest.empty();
    if (part.empty() || part == ".") {
      if (!final) continue;
      part = ".";
    } else if (part == "..") {
      if (stack.size() == 1) {
        failure = escaped();
        return -1;
      }
      stack.pop_back();
      if (!final) continue;
      part = ".";
    }
    const int here = stack.back().get();
    // 1: the link's target now heads the rest; 0: no link; -1: failed.
    auto follow = [&]() -> int {
      auto target = link_target(here, part);
      if (!target) return 0;
      if (++links > kMaxLinks) {
        failure = system_failure(ELOOP);
        return -1;
      }
      if (!target->empty() && target->front() == '/') {
        failure = escaped();
        return -1;
      }
      auto parts = components(*target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      return 1;
    };

    if (!final || last == Last::make_dir) {
      int fd = ::openat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && last == Last::make_dir) {
        if (::mkdirat(here, part.c_str(), 0777) != 0 && errno != EEXIST) {
          failure = system_failure(errno);
          return -1;
        }
        fd = ::openat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int err = errno;
        // O_PATH with O_NOFOLLOW takes a link itself, which then is no folder.
        if (err == ENOTDIR) {
          const int spliced = follow();
          if (spliced < 0) return -1;
          if (spliced > 0) continue;
        }
        // Where a folder is to be made, something else in the way reads as mkdir's own answer.
        failure = system_failure(final && err == ENOTDIR ? EEXIST : err);
        return -1;
      }
      stack.emplace_back(fd);
      if (final) return stack.back().release();
      continue;
    }

    if (last == Last::stat) {
      struct stat st {};
      if (::fstatat(here, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = system_failure(errno);
        return -1;
      }
      return ::fcntl(here, F_DUPFD_CLOEXEC, 0);
    }

    const int spliced = follow();
    if (spliced < 0) return -1;
    if (spliced > 0) continue;
    const int fd = ::openat(here, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    const int err = errno;
    // A link put there since the look-up: take it again from the top of this component.
    if (err == ELOOP && ++links <= kMaxLinks) {
      rest.push_front(std::move(part));
      continue;
    }
    failure = system_failure(err);
    return -1;
  }
  failure = system_failure(ENOENT);
  return -1;
}

std::atomic<bool> no_openat2{false};

int kernel_open(int dir, std::string_view name, int flags, mode_t mode, BeneathFailure& failure) {
  const std::string path = name.empty() ? std::string(".") : std::string(name);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without O_CREAT or O_TMPFILE.
  if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    const int err = errno;
    if (err == EINTR || err == EAGAIN) continue;
    // ENOSYS: no openat2 in this kernel; EPERM: a system-call filter refusing it (or a real
    // refusal, which the walk then reports itself).
    if (err == ENOSYS) return -2;
    if (err == EPERM) return -3;
    if (err == EXDEV)
      failure = escaped();
    else
      failure = system_failure(err);
    return -1;
  }
}

// A name no other download is writing under: 8 random hex digits.
std::string random_hex8() {
  const auto bytes = random_16();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool has_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

constexpr std::string_view kStagedPrefix = ".cr-download-";
constexpr std::string_view kStagedSuffix = ".part";

// Whether `name` in `dir` is still the file open as `fd` (not removed, not replaced).
bool names_file(int dir, const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// The folder that names are resolved beneath; its own path may hold links (the user's choice).
Fd open_root(const std::filesystem::path& root, BeneathFailure& failure) {
  Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) failure = system_failure(errno);
  return fd;
}

int open_fd(int dir, std::string_view name, int flags, mode_t mode, Resolver how,
            BeneathFailure& failure) {
  if (has_nul(name)) {
    failure = {false, kNulInName};
    return -1;
  }
  if (how == Resolver::kernel && !no_openat2.load(std::memory_order_relaxed)) {
    const int fd = kernel_open(dir, name, flags, mode, failure);
    if (fd >= -1) return fd;
    if (fd == -2) no_openat2.store(true, std::memory_order_relaxed);
  }
  return walk(dir, name, flags, mode, Last::open, failure);
}

}  // namespace

Result<int, BeneathFailure> open_beneath(int dir, std::string_view name, int flags, mode_t mode,
                                         Resolver how) {
  BeneathFailure failure;
  const int fd = open_fd(dir, name, flags, mode, how, failure);
  if (fd < 0) return failure;
  return fd;
}

Beneath check_beneath(const std::filesystem::path& root, std::string_view name) {
  BeneathFailure failure;
  Fd dir = open_root(root, failure);
  if (dir.get() < 0 || has_nul(name)) return {};
  Fd found(walk(dir.get(), name, O_PATH, 0, Last::open, failure));
  if (found.get() < 0 && failure.escapes) return failure;
  return {};
}

Beneath write_beneath(const std::filesystem::path& root, std::string_view name,
                      std::string_view bytes) {
  BeneathFailure failure;
  Fd dir = open_root(root, failure);
  if (dir.get() < 0) return failure;
  Fd file(open_fd(dir.get(), name, O_WRONLY | O_CREAT | O_TRUNC, 0666, Resolver::kernel, failure));
  if (file.get() < 0) return failure;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(file.release()) != 0 && errno != EINTR) return system_failure(errno);
  return {};
}

Beneath create_dirs_beneath(const std::filesystem::path& root, std::string_view name) {
  BeneathFailure failure;
  Fd dir = open_root(root, failure);
  if (dir.get() < 0) return failure;
  if (has_nul(name)) return BeneathFailure{false, kNulInName};
  Fd made(walk(dir.get(), name, 0, 0, Last::make_dir, failure));
  if (made.get() < 0) return failure;
  return {};
}

bool entry_beneath(const std::filesystem::path& root, std::string_view name) {
  BeneathFailure failure;
  Fd dir = open_root(root, failure);
  if (dir.get() < 0 || has_nul(name)) return false;
  Fd found(walk(dir.get(), name, 0, 0, Last::stat, failure));
  return found.get() >= 0;
}

Result<StagedFile, BeneathFailure> StagedFile::create(const std::filesystem::path& root,
                                                      std::string_view name) {
  BeneathFailure failure;
  Fd top = open_root(root, failure);
  if (top.get() < 0) return failure;
  const std::size_t slash = name.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
  const std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  Fd dir(open_fd(top.get(), folder, O_PATH | O_DIRECTORY, 0, Resolver::kernel, failure));
  if (dir.get() < 0) return failure;
  // The folder itself is no file to write.
  if (base.empty() || base == "." || base == "..") return system_failure(EISDIR);
  if (has_nul(base)) return BeneathFailure{false, kNulInName};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = std::string(kStagedPrefix) + random_hex8() + std::string(kStagedSuffix);
    const int fd = ::openat(dir.get(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return system_failure(errno);
      continue;
    }
    // The lock tells the start-up clean-up of another instance that this file is in use; that
    // clean-up may have taken the file away just before the lock, so it is checked after it.
    // A file system without such locks leaves the file unlocked.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (names_file(dir.get(), temp.c_str(), fd))
      return StagedFile(dir.release(), fd, std::move(temp), base);
    ::close(fd);
  }
  return system_failure(EEXIST);
}

StagedFile::StagedFile(int dir, int file, std::string temp, std::string base)
    : dir_(dir), file_(file), temp_(std::move(temp)), base_(std::move(base)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)),
      file_(std::exchange(other.file_, -1)),
      temp_(std::move(other.temp_)),
      base_(std::move(other.base_)) {}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // Removed while still locked, so no clean-up takes it at the same time.
  if (dir_ >= 0) ::unlinkat(dir_, temp_.c_str(), 0);
  if (file_ >= 0) ::close(std::exchange(file_, -1));
  if (dir_ >= 0) ::close(std::exchange(dir_, -1));
}

Beneath StagedFile::write(std::string_view bytes) {
  if (file_ < 0) return system_failure(EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Beneath StagedFile::commit() {
  if (file_ < 0 || dir_ < 0) return system_failure(EBADF);
  // The close reports what the file system could not write; the copy keeps the lock until the
  // file has its name.
  const int hold = ::dup(file_);
  const int closed = ::close(std::exchange(file_, -1));
  if (closed != 0 && errno != EINTR) {
    const int err = errno;
    file_ = hold;
    discard();
    return system_failure(err);
  }
  if (::renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) {
    const int err = errno;
    file_ = hold;
    discard();
    return system_failure(err);
  }
  if (hold >= 0) ::close(hold);
  ::close(std::exchange(dir_, -1));
  return {};
}

bool is_staged_name(std::string_view name) {
  if (!name.starts_with(kStagedPrefix) || !name.ends_with(kStagedSuffix)) return false;
  const std::string_view tag =
      name.substr(kStagedPrefix.size(), name.size() - kStagedPrefix.size() - kStagedSuffix.size());
  return tag.size() == 8 && std::all_of(tag.begin(), tag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::size_t remove_abandoned_staged_files(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  const int listed = ::dup(dir.get());
  if (listed < 0) return 0;
  DIR* entries = ::fdopendir(listed);
  if (!entries) {
    ::close(listed);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries))
    if (is_staged_name(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(entries);

  std::size_t removed = 0;
  for (const auto& name : names) {
    // Never through a link, never a folder or a device; only the user's own files.
    Fd file(::openat(dir.get(), name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) continue;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    // Locked: a transfer is writing it, in this program or another running one.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!names_file(dir.get(), name.c_str(), file.get())) continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::string join_beneath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined(folder);
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace platform
