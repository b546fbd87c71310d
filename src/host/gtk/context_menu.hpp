#pragma once
// The view's context menu as the application's window shows it (host/page_menu.hpp).

#include <webkit2/webkit2.h>

namespace host::gtk {

// The view's "context-menu" handler: the kept items only, and no menu when none is left.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer);

}  // namespace host::gtk
