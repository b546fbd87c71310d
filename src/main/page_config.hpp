#pragma once
// What the program tells its page at start-up.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/acceleration.hpp"

namespace app {

// {"cloudBaseUrls": {provider: address}} for each COBALT_<PROVIDER>_BASE_URL that is set to an
// http or https address (the tests point them at a loopback stand-in), left out when none is.
// Others are reported on standard error and left out, so the public address applies.
// "cloudTimeoutMs" bounds each cloud call: COBALT_CLOUD_TIMEOUT_MS when set to a whole number of
// milliseconds from 1 to 2^31 - 1, else (reported, when set otherwise) 600000. "stalledBodyMs"
// bounds a body that stops arriving: the program's own bound (main/peer_limits.hpp).
// "softwareDrawing" says whether the web view draws without a GPU (`drawing` is the host's
// compositing choice), so the page can choose its cheaper look; "rawArgs" that a call may carry
// one text raw after its arguments (host/call_args.hpp).
nlohmann::json page_config_from_environment(host::Acceleration drawing);

// The base addresses of the four cloud APIs the page calls: each one that the environment gives
// (as the page configuration hands it on), else the page's public default.
std::vector<std::string> cloud_api_addresses();

}  // namespace app
