#pragma once
// What an outside server may cost the program and how long it may keep a call waiting: the
// network commands' answer limits and their bounds on a quiet peer.

#include <cstddef>
#include <optional>

#include "host/call_body.hpp"

namespace app {

// The largest generation answer taken, as the server sends it. Its text goes into the flow's
// document, which is saved through one call (host::kMaxCallBody); a byte of answer becomes at
// most three in the document (an undecodable byte turns into U+FFFD), so a quarter of the call
// limit keeps a flow with one such answer saveable, with room for the rest of it.
inline constexpr std::size_t kMaxOllamaAnswer = host::kMaxCallBody / 4;
// The largest models list taken. A real server's list of a thousand models is well under
// 1 MiB; each element costs its reply some forty bytes, so four MiB of list is a reply of at
// most about 80 MB.
inline constexpr std::size_t kMaxOllamaModelList = std::size_t{4} << 20;
// How long a server may take to begin its answer where nothing long is being prepared
// (`check_ollama`, `list_ollama_models`, `perplexity_search`), and how long any answer's body
// may stop arriving once its head has come.
inline constexpr long kSilentServerMs = 30000;
inline constexpr long kStalledBodyMs = 30000;
// How long a check or a models list may take in all: a server that trickles its body a byte
// at a time, each just inside the stall bound, would otherwise keep it going for years.
inline constexpr long kSlowServerMs = 60000;

// The most entries taken from a list in an answer (models, search hits): ten thousand models are
// far past any disk, and an element of two bytes is a record of some forty in the reply.
inline constexpr std::size_t kMaxListEntries = 10000;
// The longest model name taken from an answer: a real one is well under a few hundred bytes.
inline constexpr std::size_t kMaxPeerName = 1024;
// The longest number taken from an answer, in characters: more digits than any double carries.
inline constexpr std::size_t kMaxPeerNumber = 100;
// How much of what a peer sent an error text quotes, in bytes.
inline constexpr std::size_t kPeerQuote = 300;

struct PeerLimits {
  std::size_t answer = kMaxOllamaAnswer;
  std::size_t model_list = kMaxOllamaModelList;
  std::size_t list_entries = kMaxListEntries;
  long silent_server_ms = kSilentServerMs;
  long stalled_body_ms = kStalledBodyMs;
  long slow_server_ms = kSlowServerMs;
};

// The limits in force: the defaults unless the environment or a test set others. Thread-safe.
PeerLimits peer_limits();
void set_peer_limits(const PeerLimits& limits);

// Takes the bounds from COBALT_SILENT_SERVER_MS, COBALT_STALLED_BODY_MS and COBALT_SLOW_SERVER_MS
// where they are set (the tests shorten them); called once at start-up, before the page
// configuration is made, which hands the page the body bound for its own calls.
void read_peer_limits_from_environment();

// A bound in milliseconds from the environment variable `name`: none when it is unset or empty;
// a value that is no whole number from 1 to 2147483647 is reported as "Ignoring NAME: not a
// whole number of milliseconds from 1 to 2147483647" on standard error and gives none.
std::optional<long> bound_from_environment(const char* name);

}  // namespace app
