#pragma once
// Reading the arguments of one page call from its body.

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

// The body is JSON text of an object, as the page's JSON.stringify writes it. One pass checks it
// and decodes its texts in place; the largest text takes the body's buffer over, so a document
// of megabytes reaches its command without a copy. Any body that is not such an object goes to
// the JSON reader, so results and error texts are the reader's; a NUL byte, which the reader
// would take as the end of the input, is refused. Throws nlohmann::json::exception.
nlohmann::json parse_call_args(std::string body);

// A body the raw form refuses; what() says why.
struct RawArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of a call, whose body may carry one text raw so that the page need not escape a
// document of megabytes into its JSON: with `raw_key` (the X-Raw-Arg header), the body is the
// JSON object of the other arguments, a line feed (JSON.stringify never writes one) and the text,
// which becomes args[raw_key] as it is: its bytes are moved once and never decoded. Refused with
// RawArgError: a key that is not a name, a body without the line feed, a key already in the
// object, a text that is not UTF-8. A head that is not an object comes back as it is. Without
// `raw_key` it is parse_call_args, an empty body an empty object.
nlohmann::json read_call_args(std::string body, std::optional<std::string_view> raw_key);

}  // namespace host
