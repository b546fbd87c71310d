#pragma once
// The reading of Ollama's answers that outgrow a whole JSON tree.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app {

// The reply to `list_ollama_models` for the text of a /api/tags answer: the JSON array of
// `{"name","modified_at","size"}` records, one per element of the outermost object's last
// `models` member, written while the text is read, so its cost is the reply's and no tree's.
// A text that is no JSON fails with the reader's description; one without such an array with
// "Invalid response format".
platform::Result<std::string> models_reply(std::string_view answer);

}  // namespace app
