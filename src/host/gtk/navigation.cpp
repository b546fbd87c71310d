#include "host/gtk/navigation.hpp"

#include <libsoup/soup.h>

#include "host/gtk/gobject.hpp"
#include "host/gtk/page_hook.hpp"

namespace host::gtk {

namespace {

// The navigation's decision is held until the page's hook has settled; whatever it does or
// answers, the navigation then goes on.
void navigate_after_hook(WebKitWebView* view, WebKitPolicyDecision* decision) {
  GOwnedShared held(g_object_ref(decision));
  after_page_hook(view, "going on", [held](HookAnswer) {
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(held.get()));
  });
}

}  // namespace

bool on_app_origin(std::string_view uri) {
  const std::string_view origin = kOrigin;
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

bool is_web_address(std::string_view uri) {
  return uri.substr(0, 7) == "http://" || uri.substr(0, 8) == "https://";
}

bool page_object(std::string_view uri) {
  constexpr std::string_view prefix = "blob:";
  return uri.substr(0, prefix.size()) == prefix && on_app_origin(uri.substr(prefix.size()));
}

bool shows_app_page(WebKitWebView* view) {
  const char* page = webkit_web_view_get_uri(view);
  return page && on_app_origin(page);
}

bool attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// The main frame stays on the application's origin, and no frame is loaded inside the page (it
// has none), so every call comes from the main frame. A web address the user follows is still
// saved when it is a download (an attachment, or a type the view cannot show).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // A new document of the application (a reload, from the menu or the page) ends the one
    // shown: its hook writes what it still holds first, as on the user's close.
    if (on_app_origin(target) && shows_app_page(view)) {
      navigate_after_hook(view, decision);
      return TRUE;
    }
    // data: is judged by its response (a download link becomes a download and nothing foreign
    // is shown as a page).
    if (on_app_origin(target) || target.starts_with("data:")) return FALSE;
    // A web address or an object of the page starts no load in the main frame: a load stops
    // the page's calls in flight, and a failed one puts the view's error page in place of the
    // application. It is fetched as a download instead, which is kept only when it is one
    // (on_decide_destination); an object's link keeps the name the page gave it.
    if (is_web_address(target)) {
      webkit_policy_decision_ignore(decision);
      WebKitDownload* fetch = webkit_web_view_download_uri(view, uri);
      // Until it proves to be a download, it is none to the handler.
      g_object_set_data(G_OBJECT(fetch), kUntold, GINT_TO_POINTER(1));
      g_object_unref(fetch);
      return TRUE;
    }
    if (page_object(target)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // about:srcdoc, file: and other schemes are not loaded at all.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
  const char* uri = webkit_uri_response_get_uri(response);
  const std::string_view target = uri ? uri : "";
  if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (on_app_origin(target)) return FALSE;
  if (attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(answer))
    webkit_policy_decision_download(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A main-frame load that fails (one the page started, of a data address that cannot be read)
// leaves the application's page shown, in place of the view's error page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer) {
  return shows_app_page(view) ? TRUE : FALSE;
}

}  // namespace host::gtk
