#include "host/call_body.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sizes.hpp"

namespace host {

namespace {

constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
// The most read at once; only this much of the buffer is written before its bytes arrive.
constexpr std::size_t kPiece = std::size_t{1} << 20;

std::size_t take(std::ptrdiff_t n, const std::string& failure) {
  if (n < 0) throw CallBodyError("the call's body could not be read: " + failure);
  return static_cast<std::size_t>(n);
}

std::string read_within(BodySize size, const BodyRead& read, std::size_t limit) {
  if (size.announced > limit || size.at_least > limit)
    throw CallBodyError(body_too_large_text(limit));
  std::string out;
  std::string failure;
  // What the request says of the size reserves room for it, so a large document is read without
  // a doubling; memory is taken only as the bytes arrive, so a size said falsely (the floor comes
  // from the page) costs no more than the body that comes.
  const std::uint64_t said = std::max(size.announced, size.at_least);
  out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(said, kFirstPiece)));
  std::size_t filled = 0;  // always out.size()
  for (;;) {
    const std::size_t room = std::min(out.capacity(), limit) - filled;
    if (room == 0) {
      // Full (as said, or up to the limit): look for more before growing the buffer.
      char probe[4096];
      const std::size_t n = take(read(probe, sizeof probe, failure), failure);
      if (n == 0) break;
      if (n > limit - filled) throw CallBodyError(body_too_large_text(limit));
      out.reserve(std::clamp(out.capacity() * 2, filled + n, limit));
      out.append(probe, n);
      filled += n;
      continue;
    }
    const std::size_t piece = std::min(room, kPiece);
    out.resize(filled + piece);
    const std::size_t n = take(read(out.data() + filled, piece, failure), failure);
    filled += n;
    out.resize(filled);
    if (n == 0) break;
  }
  // A body far short of what was said gives the rest of its room back.
  if (filled + kPiece < said) out.shrink_to_fit();
  return out;
}

}  // namespace

std::string read_call_body(BodySize size, const BodyRead& read, std::size_t limit) {
  try {
    return read_within(size, read, limit);
  } catch (const std::bad_alloc& e) {
    throw CallBodyError(std::string("the call's body could not be held in memory: ") + e.what());
  } catch (const std::length_error& e) {
    throw CallBodyError(std::string("the call's body could not be held in memory: ") + e.what());
  }
}

std::uint64_t body_floor(std::string_view header) {
  return platform::decimal_size(header).value_or(0);
}

std::string body_too_large_text(std::size_t limit) {
  return "the call's body is larger than the limit of " + platform::size_text(limit);
}

}  // namespace host
