#pragma once
// The page's `window.__HOST_BEFORE_CLOSE__`, run before its window closes or its document is
// replaced, so that what the page still holds is written first; the host waits for it within a
// bound while the main loop runs on.

#include <webkit2/webkit2.h>

#include <functional>

namespace host::gtk {

inline constexpr guint kCloseHookSeconds = 10;

enum class HookAnswer {
  settled,  // settled any way but `false` or 'kept': also a failure, or a page of no hook
  owed,     // resolved to `false`: a write of the page is still owed
  kept,     // resolved to 'kept': a write is still owed, and the view's next document takes it
  late,     // not settled within the bound
};

// Runs the hook of the page shown in `view` (nothing when it has none) and calls `go` once with
// its answer: when it has settled, or when the bound has passed, whichever comes first. The
// literals say in the console lines what is done then: `then` of a hook past the bound or owing
// a write, `then_kept` of one that kept it for the next document.
void after_page_hook(WebKitWebView* view, const char* then, const char* then_kept,
                     std::function<void(HookAnswer)> go);

}  // namespace host::gtk
