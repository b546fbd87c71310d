#pragma once
// What the window does when its page's process ends (a crash, the memory limit), free of GTK:
// the application comes back on the route it showed; a page whose process ends again soon after
// it came back is not brought back the same way for good.

#include <chrono>
#include <optional>
#include <string>

namespace host {

// An end within this long of the page that came back counts as the page failing again.
inline constexpr std::chrono::seconds kPageEndRepeat{10};

enum class PageEndStep {
  reload,    // load the route shown again
  sessions,  // load the Sessions page
  ask,       // ask the person whether to reload or quit
};

// Why the view says the page's process ended: "crashed", "passed its memory limit".
struct PageEnd {
  PageEndStep step;
  std::string reason;
};

// The ends of one view's page, in order. Not thread-safe: the main loop's alone.
class PageEnds {
 public:
  using Clock = std::chrono::steady_clock;

  // The page's process has ended at `now`: what to do.
  PageEndStep ended(Clock::time_point now);
  // The page brought back has finished loading at `now`; the repeat bound counts from here.
  void loaded(Clock::time_point now);

 private:
  int repeats_ = 0;
  // While a page brought back loads, an end counts as a repeat too.
  bool loading_ = false;
  std::optional<Clock::time_point> loaded_at_;
};

// The script that tells the next document why it came: `window.__HOST_PAGE_ENDED__`, a frozen
// { reason, sessions } (whether the Sessions page was loaded in place of the route shown).
std::string page_ended_script(const std::string& reason, bool sessions);

}  // namespace host
