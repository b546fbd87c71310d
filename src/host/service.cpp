#include "host/service.hpp"

namespace host {

namespace {

std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    default: return "integer `" + v.dump() + "`";
  }
}

class FsService final : public Service {
 public:
  std::string_view name() const override { return "fs"; }
  void configure(const nlohmann::json& settings) override { settings_ = settings; }
  bool handle(std::string_view, Invocation&) override { return false; }

 private:
  nlohmann::json settings_;
};

}  // namespace

std::string missing_arg(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_arg(std::string_view command, std::string_view key, std::string_view expected,
                      const nlohmann::json& got) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: invalid type: " +
         json_kind(got) + ", expected " + std::string(expected);
}

ServicePtr make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace host
