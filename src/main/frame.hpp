#pragma once
// The frame every command shares: it reads the managed state and the arguments in table order,
// turns a missing key or a wrong type into the host's argument error, and carries the reply.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/debug_text.hpp"
#include "main/outcome.hpp"
#include "platform/result.hpp"

namespace app {

struct AppState;

// A value read from an argument, or the JSON reader's description of why it has not the wanted
// shape ("invalid type: null, expected a string").
template <class T>
using Read = platform::Result<T>;

using host::invalid_type;
using host::invalid_value;
using host::unexpected;

// Readers for the argument types of the command table.
Read<std::string> read_text(const nlohmann::json& value);
Read<bool> read_bool(const nlohmann::json& value);
Read<std::int64_t> read_i64(const nlohmann::json& value);
Read<std::uint32_t> read_u32(const nlohmann::json& value);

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

  // Reads `key` with a reader of its own (for records inside an argument). A failure is the
  // host's whole argument text, and the first one is kept for `refused`.
  template <class Reader>
  auto read(std::string_view key, Reader&& reader)
      -> decltype(reader(std::declval<const nlohmann::json&>())) {
    nlohmann::json* v = value(key);
    if (!v) return failed(key, missing(key));
    auto got = reader(*v);
    if (!got) return failed(key, got.error());
    return got;
  }

  Read<std::string> text(std::string_view key);
  Read<bool> boolean(std::string_view key) { return read(key, read_bool); }
  Read<std::int64_t> i64(std::string_view key) { return read(key, read_i64); }
  Read<std::uint32_t> u32(std::string_view key) { return read(key, read_u32); }

  // When an argument could not be read, replies the first such failure (in reading order) and
  // says so: the body then does not run.
  bool refused();

  // Sends the outcome; only the first call counts.
  void reply(Outcome outcome);
  // Hands the reply channel to an asynchronous completion; the frame then sends nothing itself.
  Reply detach();
  bool answered() const { return answered_; }

 private:
  nlohmann::json* value(std::string_view key);
  std::string missing(std::string_view key) const;
  std::string prefix(std::string_view key) const;
  // Notes the failure of `key` (the first one counts) and gives it as the read's result.
  platform::Error failed(std::string_view key, const std::string& description);

  std::string command_;
  nlohmann::json& args_;
  std::shared_ptr<AppState> state_;
  Reply reply_;
  bool answered_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace app
