#pragma once
// Taking the body of one page call off its stream, within a limit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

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

// What the request says of the body's size, 0 where it says nothing: `announced` is the
// Content-Length; `at_least` a floor the page gives (the UTF-16 length of the text it sends,
// which its UTF-8 bytes never undercut), since the web view announces no length of its own.
struct BodySize {
  std::uint64_t announced = 0;
  std::uint64_t at_least = 0;
};

// The whole body, read straight into the text that the call reader then decodes in place. A
// body said to be past `limit` is refused before anything is read; one that goes past it while
// read is refused as soon as it does. A read failure or a failed allocation refuses the body
// too, so nothing truncated is passed on. Throws CallBodyError.
std::string read_call_body(BodySize size, const BodyRead& read, std::size_t limit = kMaxCallBody);

// The floor header's number; 0 for anything but decimal digits, saturated past 2^64 - 1.
std::uint64_t body_floor(std::string_view header);

// "the call's body is larger than the limit of 268435456 bytes (256 MiB)".
std::string body_too_large_text(std::size_t limit);

}  // namespace host
