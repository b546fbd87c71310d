#pragma once
// What a command body produces: one JSON value or one error text.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace app {

// Records keep their declared field order in replies.
using Json = nlohmann::ordered_json;

struct Outcome {
  Json value;                        // null for "nothing" and for an absent record
  std::optional<std::string> error;  // set on failure
  std::optional<std::string> text;   // the value already written as compact JSON, if so

  static Outcome ok(Json v = nullptr) { return {std::move(v), std::nullopt, std::nullopt}; }
  static Outcome fail(std::string text) { return {nullptr, std::move(text), std::nullopt}; }
  // A reply written straight from the rows, without a value in between (long listings).
  static Outcome written(std::string json_text) {
    return {nullptr, std::nullopt, std::move(json_text)};
  }
  bool failed() const { return error.has_value(); }
};

// Called exactly once, from any thread.
using Reply = std::function<void(Outcome)>;

// Compact JSON; invalid UTF-8 in a text becomes U+FFFD instead of failing the reply.
std::string to_json_text(const Json& value);

}  // namespace app
