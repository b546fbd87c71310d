#pragma once
// The cause after ": " in the client's description when a transfer fails.
//
// A failure to reach the server reads "error sending request for url (URL): <cause>" where the
// cause is one of a fixed set, each carrying the word "connection" or "network", so that a
// caller can tell "not reachable" from "reached, but the answer was bad":
//   "connection refused"                   nothing listens at the port
//   "connection timed out"                 no answer to the connection attempt
//   "connection failed: no route to host"  the host cannot be reached
//   "network unreachable"                  no route to the host's network
//   "connection failed: name not found"    the host name does not resolve
//   "connection failed: proxy name not found"
//   "connection failed: <system text>"     any other failed connection attempt
//   "connection closed before the response"
//   "connection reset by peer"
// Other failures keep libcurl's own text.

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace net::detail {

// `os_errno` is libcurl's CURLINFO_OS_ERRNO (0 when none); `curl_text` libcurl's error buffer,
// or its text for the code.
std::string failure_cause(CURLcode code, long os_errno, std::string_view curl_text);

}  // namespace net::detail
