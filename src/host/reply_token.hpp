#pragma once
// The token a call of the page names for its long reply (`X-Reply-Push`): the page takes a pushed
// text only under a token one of its calls in flight waits for.

#include <string_view>

namespace host {

// A token the page made: 32 to 64 lowercase hexadecimal digits. Anything else gets no push.
constexpr bool is_reply_token(std::string_view token) {
  if (token.size() < 32 || token.size() > 64) return false;
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace host
