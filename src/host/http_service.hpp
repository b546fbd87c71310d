#pragma once
// The HTTP service: a request is prepared (`fetch`, answering its id), sent on a worker of the
// runtime (`fetch_send`, answering status, headers and final address), its body read once
// (`fetch_read_body`, the bytes) or cancelled (`fetch_cancel`).

#include "host/runtime.hpp"
#include "host/service.hpp"

namespace host {

// The runtime must outlive the service's calls.
ServicePtr make_http_service(Runtime& runtime);

}  // namespace host
