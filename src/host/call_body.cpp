#include "host/call_body.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sizes.hpp"

namespace host {

namespace {

constexpr std::size_t kFirstPiece = std::size_t{1} << 16;

std::size_t take(std::ptrdiff_t n, const std::string& failure) {
  if (n < 0) throw CallBodyError("the call's body could not be read: " + failure);
  return static_cast<std::size_t>(n);
}

std::string read_within(BodySize size, const BodyRead& read, std::size_t limit) {
  if (size.announced > limit || size.at_least > limit)
    throw CallBodyError(body_too_large_text(limit));
  std::string out;
  std::string failure;
  std::size_t filled = 0;
  // The floor sizes the buffer too: a large document is then read without a doubling.
  const std::uint64_t first =
      size.announced ? size.announced : std::max<std::uint64_t>(size.at_least, kFirstPiece);
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(first, limit)));
  for (;;) {
    if (filled == out.size()) {
      // Full (as announced, or up to the limit): look for more before growing the buffer.
      char probe[4096];
      const std::size_t n = take(read(probe, sizeof probe, failure), failure);
      if (n == 0) break;
      if (n > limit - filled) throw CallBodyError(body_too_large_text(limit));
      out.resize(std::clamp(out.size() * 2, filled + n, limit));
      std::memcpy(out.data() + filled, probe, n);
      filled += n;
      continue;
    }
    const std::size_t n = take(read(out.data() + filled, out.size() - filled, failure), failure);
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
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
