#pragma once
// The end of a page's web process (a crash, the memory limit): the window loads the application
// again, on the route it showed, and tells the page that comes back why (host/page_end.hpp).

#include <webkit2/webkit2.h>

namespace host::gtk {

// From now on an end of `view`'s page process brings the application back in it; `content` (the
// view's user content manager) carries the word to the next document alone.
void bring_back_on_end(WebKitWebView* view, WebKitUserContentManager* content);

// The page's process has ended and no new document is there yet: no page hook can answer.
bool page_ended(WebKitWebView* view);

}  // namespace host::gtk
