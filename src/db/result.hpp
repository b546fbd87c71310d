#pragma once
// The database layer's failures are the platform's result type.

#include "platform/result.hpp"

namespace db {

using platform::Error;
using platform::Result;

using Status = Result<void>;
inline Status success() { return {}; }

}  // namespace db
