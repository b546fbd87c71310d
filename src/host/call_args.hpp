#pragma once
// Reading the arguments of one page call from its body.

#include <nlohmann/json.hpp>
#include <string>

namespace host {

// The body is JSON text of an object, as the page's JSON.stringify writes it. One pass checks it
// and decodes its texts in place; the largest text takes the body's buffer over, so a document
// of megabytes reaches its command without a copy. Any body that is not such an object goes to
// the JSON reader, so results and error texts are the reader's; a NUL byte, which the reader
// would take as the end of the input, is refused. Throws nlohmann::json::exception.
nlohmann::json parse_call_args(std::string body);

}  // namespace host
