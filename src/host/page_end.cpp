/*
 * Decides what follows each end of the page's process from how soon it came after the last
 * recovery, and builds the script that tells the next document why it loaded.
 */
#include "host/page_end.hpp"

#include <nlohmann/json.hpp>

namespace host {

PageEndStep PageEnds::ended(Clock::time_point now) {
  // First end: reload. An end while reloading or within ten seconds of its load: Sessions page. A
  // third such: ask. An end long after resets to reload.
  const bool soon = loading_ || (loaded_at_ && now - *loaded_at_ < kPageEndRepeat);
  repeats_ = soon ? repeats_ + 1 : 0;
  loading_ = true;
  loaded_at_.reset();
  if (repeats_ == 0) return PageEndStep::reload;
  if (repeats_ == 1) return PageEndStep::sessions;
  return PageEndStep::ask;
}

void PageEnds::loaded(Clock::time_point now) {
  if (!loading_) return;
  loading_ = false;
  loaded_at_ = now;
}

std::string page_ended_script(const std::string& reason, bool sessions) {
  const nlohmann::json value = {{"reason", reason}, {"sessions", sessions}};
  return "Object.defineProperty(window, '__HOST_PAGE_ENDED__', { value: Object.freeze(" +
         value.dump() + "), writable: false, configurable: false });";
}

}  // namespace host
