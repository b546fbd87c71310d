#pragma once
// Where the main frame may go: it stays on the application's origin, a new document of the
// application waits for the page's hook, and what else the page or the user follows is fetched
// as a download or not loaded at all.

#include <webkit2/webkit2.h>

#include <string_view>

namespace host::gtk {

inline constexpr char kOrigin[] = "app://localhost";
// Marks a download that the window's handler has not been told of as requested.
inline constexpr char kUntold[] = "cobalt-relay-untold";

// A document or resource of the application's own origin.
bool on_app_origin(std::string_view uri);
bool is_web_address(std::string_view uri);
// An object URL the page made (its downloads), which carries the page's origin.
bool page_object(std::string_view uri);
// A page of the application is shown (a navigation of the view replaces it), and its process
// lives: a page whose process ended has no hook to wait for.
bool shows_app_page(WebKitWebView* view);
// The response asks to be saved (Content-Disposition: attachment).
bool attachment(WebKitURIResponse* response);

// The view's "decide-policy" and "load-failed" handlers.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer);

}  // namespace host::gtk
