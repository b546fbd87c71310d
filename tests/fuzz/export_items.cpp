// The export item reader, and every path it reads against the confinement rule: the rule as
// written (absolute, root or drive prefix, ".." component) and, for a name it lets through, the
// two resolvers beneath a folder full of links, which must agree and never open anything outside.
#include "main/export_items.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/frame.hpp"
#include "platform/beneath.hpp"
#include "platform/confine.hpp"

namespace {

namespace fs = std::filesystem;

// Prints the path bounded by its size, since the view need not end in a NUL, then aborts so the
// fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, int(path.size()), path.data());
  std::abort();
}

// The rule, written out independently of the program's own reading of it.
bool leaves_by_text(std::string_view path) {
  // An empty path names nothing outside, so it does not leave.
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  // OR-ing 0x20 folds ASCII capitals onto lower case, so both "C:x" and "c:x" count as drive
  // prefixes.
  const bool letter = (path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z';
  if (path.size() >= 2 && letter && path[1] == ':') return true;
  std::string part;
  // The appended "/" flushes the last component, so "a/.." is caught as well as "../a"; both slash
  // kinds separate components.
  for (char c : std::string(path) + "/") {
    if (c == '/' || c == '\\') {
      if (part == "..") return true;
      part.clear();
    } else {
      part += c;
    }
  }
  return false;
}

// A folder with links of every kind in it, and one beside it that nothing may reach.
struct Sandbox {
  // base holds root and, beside it, the outside folder that no resolved path may reach.
  fs::path base, root;
  int dir = -1;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "cr-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base / "root";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(base / "outside");
    std::ofstream(root / "sub" / "file") << "inside";
    std::ofstream(base / "outside" / "file") << "outside";
    // The links cover a relative one inside, a file link, one back to root itself, relative and
    // absolute escapes, a dangling escape, a two-level climb through "up", and a self loop.
    fs::create_directory_symlink("sub", root / "in");
    fs::create_symlink("sub/file", root / "flink");
    fs::create_directory_symlink("sub/..", root / "self");
    fs::create_directory_symlink("../outside", root / "up");
    fs::create_directory_symlink(base / "outside", root / "abs");
    fs::create_symlink("../outside/new", root / "dangling");
    fs::create_directory_symlink("../../up", root / "sub" / "deeper" / "back");
    fs::create_symlink("loop", root / "loop");
    // This O_PATH handle on root is the anchor every open_beneath call resolves against.
    dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) std::abort();
  }
};

Sandbox& sandbox() {
  // A function-local static builds the folder once per process and shares it across all inputs.
  static Sandbox box;
  return box;
}

// dev and ino identify the opened entry so the two resolvers can be compared; where is the
// kernel's own name for the descriptor.
struct Opened {
  bool ok = false;
  bool escapes = false;
  std::string cause;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string where;
};

Opened open_with(platform::Resolver how, std::string_view path) {
  Opened o;
  const auto opened = platform::open_beneath(sandbox().dir, path, O_PATH, 0, how);
  if (!opened) {
    o.escapes = opened.error().escapes;
    o.cause = opened.error().cause;
    return o;
  }
  const int fd = *opened;
  struct stat st {};
  ::fstat(fd, &st);
  o.ok = true;
  o.dev = st.st_dev;
  o.ino = st.st_ino;
  std::error_code ec;
  // The /proc link gives the real opened location; on error ec is set and where stays empty.
  o.where = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  ::close(fd);
  return o;
}

void judge(std::string_view path) {
  const bool by_text = leaves_by_text(path);
  if (platform::escapes_folder(path) != by_text) fail("the rule as written disagrees", path);
  // Paths the rule already refuses, and those with an embedded NUL, are not opened.
  if (by_text || path.find('\0') != std::string_view::npos) return;

  const Opened kernel = open_with(platform::Resolver::kernel, path);
  const Opened walk = open_with(platform::Resolver::walk, path);
  if (kernel.ok != walk.ok || kernel.escapes != walk.escapes)
    fail("the resolvers disagree on the outcome", path);
  if (kernel.ok && (kernel.dev != walk.dev || kernel.ino != walk.ino))
    fail("the resolvers opened different entries", path);
  // Causes are compared only for failures that are not escapes.
  if (!kernel.ok && !kernel.escapes && kernel.cause != walk.cause)
    fail("the resolvers fail for different causes", path);
  const std::string root = sandbox().root.string();
  // Requiring root + "/" as a prefix keeps a sibling such as "root2" from passing as inside.
  if (kernel.ok && kernel.where != root && kernel.where.rfind(root + "/", 0) != 0)
    fail("opened something outside the folder", path);
  // check_beneath is true for a path inside, so its negation must match the walk's escape verdict.
  if (!platform::check_beneath(sandbox().root, path) != walk.escapes)
    fail("the check disagrees with the walk", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  // Parsing without exceptions marks bad JSON as discarded, and such input is skipped.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto read = app::read_export_items(value);
  if (!read) {
    if (read.error().empty()) fail("a refusal without a reason", text);
    return 0;
  }
  const std::vector<app::ExportItem>& items = *read;
  // A success must come from an array and yield exactly one item per element.
  if (!value.is_array() || items.size() != value.size()) fail("items lost or invented", text);
  for (const auto& item : items) judge(item.path);
  return 0;
}
