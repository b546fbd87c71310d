#pragma once
// The rows of the four tables as the commands reply them.

#include <cstdint>
#include <string>

namespace db {

struct Flow {
  std::string id;
  std::string name;
  std::string data;  // JSON text, kept exactly as received; empty in a listing without contents
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct Chat {
  std::string id;
  std::string flow_id;
  std::string messages;  // JSON text, kept exactly as received
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct Setting {
  std::string id;
  std::string key;
  std::string value;
  std::int64_t updated_at = 0;
};

struct Prompt {
  std::int64_t id = 0;
  std::string name;
  std::string prompt;
  std::string model_provider;
  std::string model;
  std::string model_config;  // JSON text, never parsed here
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

}  // namespace db
