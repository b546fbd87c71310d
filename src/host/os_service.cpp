/*
 * Answers fixed values for platform, type, family and executable extension, and looks up the rest:
 * the version from the distribution's release file or the kernel, the machine type from `uname`
 * under common names, and the locale from the environment in BCP 47 form. The host name is
 * answered only after `configure` has turned it on; until then that command is unknown like any
 * other.
 */
#include "host/os_service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace host {

namespace {

std::string os_version() {
  // The distribution's version, as the system names it; the kernel's release otherwise.
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    // VERSION_ID="22.04" gives 22.04; an empty value falls through to the kernel release.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  utsname u{};
  return uname(&u) == 0 ? u.release : "";
}

std::string arch() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  const std::string m = u.machine;
  // Names other systems use for these machines are mapped to the Linux ones; any other name passes
  // unchanged.
  if (m == "amd64") return "x86_64";
  if (m == "i686" || m == "i586" || m == "i486") return "x86";
  if (m == "arm64") return "aarch64";
  return m;
}

// The first variable set to a non-empty value decides: LC_ALL=C gives none without looking at
// LANG.
std::optional<std::string> locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return bcp47_locale(v);
  return std::nullopt;
}

class OsService final : public Service {
 public:
  std::string_view name() const override { return "os"; }
  void configure(const nlohmann::json& settings) override {
    // Off unless `settings` is an object holding "hostname": true.
    offer_hostname_ = settings.is_object() && settings.value("hostname", false);
  }
  bool handle(std::string_view command, Invocation& call) override {
    nlohmann::json reply;
    if (command == "platform") reply = "linux";
    else if (command == "version") reply = os_version();
    else if (command == "os_type") reply = "linux";
    else if (command == "family") reply = "unix";
    else if (command == "arch") reply = arch();
    else if (command == "exe_extension") reply = "";
    else if (command == "locale") {
      const auto l = locale();
      reply = l ? nlohmann::json(*l) : nlohmann::json(nullptr);
    } else if (command == "hostname" && offer_hostname_) {
      // Zeroed and one byte short of full, so the name ends with NUL even when truncated.
      char buf[256] = {};
      gethostname(buf, sizeof buf - 1);
      reply = std::string(buf);
    } else {
      return false;
    }
    call.responder->resolve(reply.dump());
    return true;
  }

 private:
  bool offer_hostname_ = false;
};

}  // namespace

// Cuts at the first '.' or '@' and turns '_' into '-': "de_DE@euro" gives "de-DE".
std::optional<std::string> bcp47_locale(std::string_view posix) {
  const auto end = posix.find_first_of(".@");
  std::string tag(posix.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

ServicePtr make_os_service() { return std::make_unique<OsService>(); }

}  // namespace host
