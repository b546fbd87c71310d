#pragma once
// The page's `window.__HOST_BEFORE_CLOSE__`, run before its window closes or its document is
// replaced, so that what the page still holds is written first; the host waits for it within a
// bound while the main loop runs on.

#include <webkit2/webkit2.h>

#include <functional>

namespace host::gtk {

inline constexpr guint kCloseHookSeconds = 10;

// Runs the hook of the page shown in `view` (nothing when it has none) and calls `go` once,
// whatever the hook does: when it has settled, or when the bound has passed, whichever comes
// first. `late` (a literal)
// says in the console line of a hook past the bound what is done instead of waiting on.
void after_page_hook(WebKitWebView* view, const char* late, std::function<void()> go);

}  // namespace host::gtk
