// Taking a call's body off its stream: the limit is held before the body is taken whole, and a
// stream that fails is never passed on cut short.

#include "host/call_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The limit passed to `read_call_body` in the table test. It is kept small so the cases can cross
// it with modest streams.
constexpr std::size_t kLimit = 100000;

// A stream of `size` bytes handed out in pieces of at most `piece` bytes, failing once
// `fail_after` bytes have gone out when that is set.
struct Stream {
  // By default, pieces are 4096 bytes and the stream never fails. With `fail_after` set, every
  // read from that many bytes on fails.
  Stream(std::size_t size_, std::size_t piece_ = 4096,
         std::optional<std::size_t> fail_after_ = std::nullopt)
      : size(size_), piece(piece_), fail_after(fail_after_) {}

  std::size_t size;
  std::size_t piece;
  std::optional<std::size_t> fail_after;
  // Bytes handed out so far. Every case checks it against `most_read`.
  std::size_t given = 0;
  // Counts every call to the reader, failing ones included.
  int reads = 0;

  // Bytes cycle a–z by absolute position, e.g. position 27 gives 'b', so a dropped, repeated or
  // reordered piece changes the content.
  static char byte_at(std::size_t i) { return static_cast<char>('a' + i % 26); }

  // The lambda keeps `this`, so the stream must outlive the returned reader. In the table loop it
  // points at the loop's own copy, whose `given` is checked afterwards.
  host::BodyRead reader() {
    return [this](char* into, std::size_t room, std::string& failure) -> std::ptrdiff_t {
      ++reads;
      // The check comes before any bytes go out. With `fail_after` 8192 and 4096-byte pieces, two
      // full pieces are given, then -1; with 0, the first read fails.
      if (fail_after && given >= *fail_after) {
        failure = "Connection reset by peer";
        return -1;
      }
      // `n` is never more than the room offered, the piece size or what is left. Once `given`
      // reaches `size`, reads return 0.
      const std::size_t n = std::min({room, piece, size - given});
      for (std::size_t i = 0; i < n; ++i) into[i] = byte_at(given + i);
      given += n;
      return static_cast<std::ptrdiff_t>(n);
    };
  }
};

// The same a–z sequence from position 0, so a body taken whole must equal it byte for byte.
std::string expected_body(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = Stream::byte_at(i);
  return out;
}

TEST(CallBody, TakenWithinTheLimitRefusedPastIt) {
  // The refusal text expected whenever the limit is passed, with `kLimit` written out.
  const std::string too_large =
      "the call's body is larger than the limit of " + std::to_string(kLimit) + " bytes";
  // `size` carries the announced size first and the floor (`at_least`) second. `{}` leaves both
  // unset.
  struct Case {
    const char* what;
    host::BodySize size;
    Stream stream;
    std::string error;      // empty: the body is taken whole
    std::size_t most_read;  // how much of the stream may be read at most
  };
  // Refusals based on an announced size or a floor past the limit must read nothing (`most_read`
  // 0). A stream that only turns out too long may overshoot by at most one 4096-byte piece. An
  // announced size or floor smaller or larger than the real body neither cuts it short nor pads
  // it.
  const std::vector<Case> cases = {
      {"empty, unannounced", {}, {0}, "", 0},
      {"announced and sent", {5000}, {5000}, "", 5000},
      {"unannounced, in small pieces", {}, {70001, 100}, "", 70001},
      {"exactly at the limit, announced", {kLimit}, {kLimit}, "", kLimit},
      {"exactly at the limit, unannounced", {}, {kLimit, 3000}, "", kLimit},
      {"announced past the limit", {kLimit + 1}, {kLimit + 1}, too_large, 0},
      {"announced far past it", {std::uint64_t{1} << 40}, {kLimit + 1}, too_large, 0},
      {"unannounced, going past the limit", {}, {kLimit * 3}, too_large, kLimit + 4096},
      {"announced small, the stream going past the limit",
       {10},
       {kLimit + 1},
       too_large,
       kLimit + 4096},
      {"announced, the stream longer but within the limit", {10}, {2000}, "", 2000},
      {"a floor past the limit", {0, kLimit + 1}, {kLimit + 1}, too_large, 0},
      {"a floor at the limit, the body that long", {0, kLimit}, {kLimit, 1000}, "", kLimit},
      {"a floor below the body (multi-byte text)", {0, 3000}, {9000, 700}, "", 9000},
      {"a floor above the body it came with", {0, 9000}, {3000}, "", 3000},
      {"a floor within, the stream going past the limit",
       {0, 100},
       {kLimit * 2},
       too_large,
       kLimit + 4096},
      {"read failure midway",
       {},
       {50000, 4096, 8192},
       "the call's body could not be read: "
       "Connection reset by peer",
       8192},
      {"read failure at once, announced",
       {300},
       {300, 4096, 0},
       "the call's body could not be read: Connection reset by peer",
       0},
  };
  // Taken by value because `cases` is const and each stream's counters must change during its
  // read.
  for (auto c : cases) {
    std::string got;
    std::string error;
    try {
      // Refusals and read failures both arrive as `CallBodyError`. `got` then stays empty.
      got = host::read_call_body(c.size, c.stream.reader(), kLimit);
    } catch (const host::CallBodyError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
    // Content is checked only where the body is expected whole.
    if (c.error.empty()) {
      EXPECT_EQ(got.size(), c.stream.size) << c.what;
      EXPECT_TRUE(got == expected_body(c.stream.size)) << c.what;
    }
    // The read bound holds for refused and failed cases too, not only for successes.
    EXPECT_LE(c.stream.given, c.most_read) << c.what;
  }
}

TEST(CallBody, TheRealLimitIsGenerousAndNamedInItsRefusal) {
  // 256 << 20 is 268435456 bytes (256 MiB). The real limit must be at least that.
  EXPECT_GE(host::kMaxCallBody, std::size_t{256} << 20);
  EXPECT_EQ(host::body_too_large_text(host::kMaxCallBody),
            "the call's body is larger than the limit of 268435456 bytes (256 MiB)");
  // Announced past the real limit: refused without a read and without holding anything.
  Stream stream(host::kMaxCallBody + 1);
  // Called without a limit argument, so the real `kMaxCallBody` applies, as the expected text
  // shows.
  try {
    (void)host::read_call_body({host::kMaxCallBody + 1}, stream.reader());
    ADD_FAILURE() << "taken";
  } catch (const host::CallBodyError& e) {
    EXPECT_EQ(std::string(e.what()), host::body_too_large_text(host::kMaxCallBody));
  }
  // Zero reads shows the refusal came from the announced size alone, before the reader was called
  // once.
  EXPECT_EQ(stream.reads, 0);
}

// The claimed size is tried first as the floor and then as the announced size.
TEST(CallBody, ASizeSaidFalselyCostsNoMoreThanTheBodyThatCame) {
  // The page's floor is the page's word: a 40-byte body that claims the whole limit.
  for (const host::BodySize said :
       {host::BodySize{0, host::kMaxCallBody}, host::BodySize{host::kMaxCallBody, 0}}) {
    Stream stream(40);
    const std::string got = host::read_call_body(said, stream.reader());
    EXPECT_TRUE(got == expected_body(40));
    // A capacity under 1 MiB shows that storage is not reserved up front for the 256 MiB claim; it
    // grows with the 40 bytes that actually came.
    EXPECT_LT(got.capacity(), std::size_t{1} << 20) << said.announced << " " << said.at_least;
  }
}

// Only plain decimal digits parse. An empty header, a sign, a leading space, an exponent, a hex
// prefix or any trailing letter gives 0. Values beyond 64 bits saturate to UINT64_MAX, and
// 268435457 comes back as is, with no limit applied here.
TEST(CallBody, TheFloorHeaderIsADecimalNumberOrNothing) {
  struct Case {
    std::string_view header;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"0", 0},
      {"268435457", 268435457},
      {"18446744073709551615", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
      {"12a", 0},
      {"-5", 0},
      {" 12", 0},
      {"1e9", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host::body_floor(c.header), c.want) << c.header;
}

}  // namespace
