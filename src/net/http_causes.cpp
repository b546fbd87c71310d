/*
 * Turns a libcurl result code and the socket error number into the short cause text that the
 * client puts after its failure description. Failed connections are mapped by errno to fixed
 * phrases, and name lookups, time-outs and empty replies get their own phrase. Every other code
 * keeps libcurl's text.
 */
#include "net/http_causes.hpp"

#include <cerrno>
#include <cstring>

namespace net::detail {

namespace {

std::string connect_failure(long os_errno, std::string_view curl_text) {
  switch (os_errno) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "connection timed out";
    case EHOSTUNREACH:
      return "connection failed: no route to host";
    case ENETUNREACH:
      return "network unreachable";
    case ECONNRESET:
      return "connection reset by peer";
    // 0 means libcurl recorded no system error, so libcurl's own text is quoted after the prefix.
    case 0:
      return "connection failed: " + std::string(curl_text);
    default:
      return "connection failed: " + std::string(std::strerror(static_cast<int>(os_errno)));
  }
}

}  // namespace

std::string failure_cause(CURLcode code, long os_errno, std::string_view curl_text) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return connect_failure(os_errno, curl_text);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "connection failed: name not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "connection failed: proxy name not found";
    case CURLE_OPERATION_TIMEDOUT:
      // The only limit the client sets is the one on connecting.
      return "connection timed out";
    case CURLE_GOT_NOTHING:
      return "connection closed before the response";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // Only resets and broken pipes get the fixed phrase; other send or receive errors fall
      // through to libcurl's text.
      if (os_errno == ECONNRESET || os_errno == EPIPE) return "connection reset by peer";
      break;
    default:
      break;
  }
  return std::string(curl_text);
}

}  // namespace net::detail
