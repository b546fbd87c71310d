/*
 * Builds the document-start script that defines the frozen page configuration global from a JSON
 * value.
 */
#include "host/page_config.hpp"

namespace host {

std::string page_config_script(const nlohmann::json& config) {
  // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
  const std::string literal =
      config.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
  return "(() => {\n"
         "  const freeze = (v) => {\n"
         "    if (v && typeof v === 'object') {\n"
         "      Object.values(v).forEach(freeze);\n"
         "      Object.freeze(v);\n"
         "    }\n"
         "    return v;\n"
         "  };\n"
         "  Object.defineProperty(window, '__HOST_PAGE_CONFIG__', {\n"
         "    value: freeze(" +
         literal +
         "),\n"
         "    writable: false,\n"
         "    configurable: false,\n"
         "  });\n"
         "})();\n";
}

}  // namespace host
