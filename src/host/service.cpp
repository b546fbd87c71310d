/*
 * Holds the file-system service and the two argument-error texts that service commands share. The
 * service keeps the settings it is configured with but takes no command.
 */
#include "host/service.hpp"

#include "host/debug_text.hpp"

namespace host {

namespace {

class FsService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }
  void configure(const nlohmann::json& settings) override { settings_ = settings; }
  // Returning false leaves every "fs" call to the host, which answers it as not found.
  bool handle(std::string_view, Invocation&) override { return false; }

 private:
  nlohmann::json settings_;
};

}  // namespace

std::string missing_arg(std::string_view command, std::string_view key) {
  // For example, ("get_flow", "id") gives "invalid args `id` for command `get_flow`: command
  // get_flow missing required key id".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_arg(std::string_view command, std::string_view key, std::string_view expected,
                      const nlohmann::json& got) {
  // The part after the colon comes from invalid_type, given the value received and the expected
  // type's name.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + invalid_type(got, expected);
}

ServicePtr make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace host
