#pragma once
// What the program tells its page at start-up.

#include <nlohmann/json.hpp>

namespace app {

// {"cloudBaseUrls": {provider: address}} for each COBALT_<PROVIDER>_BASE_URL that is set to an
// http or https address (the tests point them at a loopback stand-in); an empty object when none
// is. Others are reported on standard error and left out, so the public address applies.
nlohmann::json page_config_from_environment();

}  // namespace app
