#pragma once
// The program's one managed state.

namespace app {

struct AppState {};

}  // namespace app
