#pragma once
// Lenient field readers for answers of outside servers: a missing or mistyped field gives the
// neutral value rather than a failure.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app {

// The member when it is a JSON string, else "" (also when `object` is no object).
std::string text_field(const nlohmann::json& object, std::string_view key);
// The member when it is a non-negative integer written without fraction or exponent, else 0.
std::uint64_t u64_field(const nlohmann::json& object, std::string_view key);
// The member when it is any JSON number, else 0.
double f64_field(const nlohmann::json& object, std::string_view key);

// Parses a whole JSON text; duplicate keys keep the last value. A failure is the reader's
// description of the fault.
platform::Result<nlohmann::json> parse_json(std::string_view text);

// The outermost object's members to keep in a filtered reading.
using Members = std::initializer_list<std::string_view>;

// As `parse_json`, but only the outermost object's members named in `keep` are built, each the
// last of its name, and only when it is a string, number, boolean or null: one of another kind
// reads as null, and so does an outermost value that is no object. What is left out costs
// nothing past the reading, so an answer's cost is that of what is kept.
platform::Result<nlohmann::json> parse_json_members(std::string_view text, Members keep);

// As `parse_json`, taking the text over; when the value is an object whose last member `key` is
// a string, that string is decoded into `taken` and the value holds "" in its place. For a member
// as big as the text itself, which the reader would hold twice more while it reads.
// With `keep`, the rest is read as `parse_json_members` reads it (`key` among `keep`).
platform::Result<nlohmann::json> parse_json_taking(std::string&& text, std::string_view key,
                                                   std::string& taken,
                                                   std::optional<Members> keep = std::nullopt);

}  // namespace app
