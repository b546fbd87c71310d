#pragma once

#include <string>
#include <string_view>

namespace app {

// A text quoted and escaped the way a debug-printed string reads ("a\"b\n"): the form of the
// flows listing's console line and of the argument errors' "string \"5\"".
std::string debug_text(std::string_view text);

}  // namespace app
