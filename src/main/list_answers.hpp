#pragma once
// The readings of answers that are lists of records (an Ollama models list, web-search hits):
// the reply is written while the answer is read, so a list costs its reply and no tree of what
// it holds.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app {

// The reply to `list_ollama_models` for the text of a /api/tags answer: the JSON array of
// `{"name","modified_at","size"}` records, one per element of the outermost object's last
// `models` member. A text that is no JSON fails with the reader's description; one without such
// an array with "Invalid response format"; a list of more than `peer_limits().list_entries`
// elements, or with a name longer than kMaxPeerName bytes, with a text that says so.
platform::Result<std::string> models_reply(std::string_view answer);

// The reply to `perplexity_search` for the text of a search answer: `{"results":[…]}` with one
// `{"title","url","snippet"}` record per element of the outermost object's last `results`
// member. A text that is no JSON fails with "error decoding response body: " and the reader's
// description; one without such an
// array with "Invalid response format"; one of more than `peer_limits().list_entries` hits with a
// text that says so.
platform::Result<std::string> search_reply(std::string_view answer);

}  // namespace app
