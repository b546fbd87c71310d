#include "main/startup.hpp"

namespace app {

// Placeholder until the database layer lands.
std::variant<std::shared_ptr<AppState>, std::string> build_app_state() {
  return std::make_shared<AppState>();
}

}  // namespace app
