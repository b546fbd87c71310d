#pragma once
// The HTTP service: a request is prepared (`fetch`, answering its id), sent over the program's
// HTTP client (`fetch_send`, answering status, headers and final address once the transfer
// completes), its body read once (`fetch_read_body`, the bytes) or cancelled (`fetch_cancel`).

#include "host/service.hpp"

namespace host {

// Transfers run on the HTTP client's reactor thread, so no worker of `runtime` waits on one.
ServicePtr make_http_service();

}  // namespace host
