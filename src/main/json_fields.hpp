#pragma once
// Lenient field readers for answers of outside servers: a missing or mistyped field gives the
// neutral value rather than a failure. Every reading of such an answer refuses a number of more
// than kMaxPeerNumber characters, as a fault of the text.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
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

// Runs the reader's events of `text` into `events`, as nlohmann's SAX reading does: a text the
// strict scanner takes is walked without the reader, which would hold its longest token twice
// over while it reads it; any other goes through the reader, which describes its fault.
// False when a handler stopped the reading or the text has a fault (given to `parse_error`).
bool read_json_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events);

// The outermost object's members to keep in a filtered reading.
using Members = std::initializer_list<std::string_view>;

// As `parse_json`, but only the outermost object's members named in `keep` are built, each the
// last of its name, and only when it is a string, number, boolean or null: one of another kind
// reads as null, and so does an outermost value that is no object. What is left out costs
// nothing past the reading, so an answer's cost is that of what is kept.
platform::Result<nlohmann::json> parse_json_members(std::string_view text, Members keep);

// As `parse_json_members`, taking the text over: when the last member `key` (one of `keep`) is a
// string, it is decoded into `taken` in the text's own buffer and the value holds "" in its
// place, so a member as big as the text costs no copy of it.
platform::Result<nlohmann::json> parse_json_taking(std::string&& text, std::string_view key,
                                                   std::string& taken, Members keep);

}  // namespace app
