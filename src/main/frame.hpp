#pragma once
// The frame every command shares: it reads the managed state and the arguments in table order,
// turns a missing key or a wrong type into the host's argument error, and carries the reply.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "host/debug_text.hpp"
#include "main/outcome.hpp"

namespace app {

struct AppState;

// Thrown by a value reader when a JSON value does not have the wanted shape; `description` is the
// JSON reader's wording ("invalid type: null, expected a string").
struct Mismatch {
  std::string description;
};

// Thrown by the frame when an argument cannot be read; `text` is the whole reply text.
struct ArgError {
  std::string text;
};

using host::invalid_type;
using host::invalid_value;
using host::unexpected;

// Readers for the argument types of the command table; each throws Mismatch.
std::string read_text(const nlohmann::json& value);
bool read_bool(const nlohmann::json& value);
std::int64_t read_i64(const nlohmann::json& value);
std::uint32_t read_u32(const nlohmann::json& value);

class Frame {
 public:
  // `args` is read once per key; texts are moved out of it rather than copied (flows are large).
  Frame(std::string_view command, nlohmann::json& args, std::shared_ptr<AppState> state,
        Reply reply);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  std::string_view command() const { return command_; }

  // The managed state; never missing once start-up has placed it.
  AppState& state();
  std::shared_ptr<AppState> shared_state() const { return state_; }

  // Reads `key` with a reader of its own (for records inside an argument).
  template <class Reader>
  decltype(auto) read(std::string_view key, Reader&& reader) {
    nlohmann::json& v = value(key);
    try {
      return reader(v);
    } catch (const Mismatch& m) {
      throw ArgError{prefix(key) + m.description};
    }
  }

  std::string text(std::string_view key);
  bool boolean(std::string_view key) { return read(key, read_bool); }
  std::int64_t i64(std::string_view key) { return read(key, read_i64); }
  std::uint32_t u32(std::string_view key) { return read(key, read_u32); }

  // Sends the outcome; only the first call counts.
  void reply(Outcome outcome);
  // Hands the reply channel to an asynchronous completion; the frame then sends nothing itself.
  Reply detach();
  bool answered() const { return answered_; }

 private:
  nlohmann::json& value(std::string_view key);
  std::string prefix(std::string_view key) const;

  std::string command_;
  nlohmann::json& args_;
  std::shared_ptr<AppState> state_;
  Reply reply_;
  bool answered_ = false;
};

}  // namespace app
