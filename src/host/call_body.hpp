#pragma once
// Taking the body of one page call off its stream, within a limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace host {

// The largest call body taken: far above the largest flow a person builds, image answers
// included (a flow of tens of megabytes is already slow to edit), and low enough that a runaway
// body cannot take the machine's memory.
inline constexpr std::size_t kMaxCallBody = std::size_t{256} << 20;

// A body that is not taken; what() says why (too large, a read failure, no memory for it).
struct CallBodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads up to `room` bytes into `into`: how many, 0 at the end of the body, or -1 with
// `failure` set to the cause.
using BodyRead = std::function<std::ptrdiff_t(char* into, std::size_t room, std::string& failure)>;

// The whole body, read straight into the text that the call reader then decodes in place.
// `announced` is the Content-Length (0 when none is announced). A body announced past `limit`
// is refused before anything is read; one that goes past it while read is refused as soon as it
// does. A read failure or a failed allocation refuses the body too, so nothing truncated is
// passed on. Throws CallBodyError.
std::string read_call_body(std::uint64_t announced, const BodyRead& read,
                           std::size_t limit = kMaxCallBody);

// "the call's body is larger than the limit of 268435456 bytes (256 MiB)".
std::string body_too_large_text(std::size_t limit);

}  // namespace host
