#include "host/gtk/navigation.hpp"

#include <libsoup/soup.h>

#include "host/gtk/gobject.hpp"
#include "host/gtk/page_hook.hpp"
#include "host/gtk/page_process.hpp"
#include "host/gtk/question.hpp"

namespace host::gtk {

namespace {

// Set on a view while the person is asked whether to reload it.
constexpr char kAskingMark[] = "cobalt-relay-asking-reload";
constexpr LosingQuestion kQuestion{
    "Reload the page and lose the unsaved changes?",
    "The latest changes could not be saved yet. If the page stays, saving them is tried again.",
    "_Keep Page", "_Reload Without Saving"};

// The navigation's decision is held until the page's hook has settled. It goes on when the
// hook has written all, or kept what is owed where the next document takes it; otherwise the
// person decides, and keeping the page ignores the navigation.
void navigate_after_hook(WebKitWebView* view, WebKitPolicyDecision* decision) {
  GOwnedShared held(g_object_ref(decision));
  const GWeak<WebKitWebView> weak(view);
  after_page_hook(view, "asking whether to reload", "going on", [held, weak](HookAnswer answer) {
    auto* navigation = WEBKIT_POLICY_DECISION(held.get());
    const GOwned<WebKitWebView> alive = weak.get();
    if (!alive || answer == HookAnswer::settled || answer == HookAnswer::kept)
      return webkit_policy_decision_use(navigation);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(alive.get()));
    if (!GTK_IS_WINDOW(window)) return webkit_policy_decision_use(navigation);
    g_object_set_data(G_OBJECT(alive.get()), kAskingMark, GINT_TO_POINTER(1));
    ask_before_losing(GTK_WINDOW(window), kQuestion, [held, weak](bool lose) {
      if (const GOwned<WebKitWebView> still = weak.get())
        g_object_set_data(G_OBJECT(still.get()), kAskingMark, nullptr);
      auto* held_navigation = WEBKIT_POLICY_DECISION(held.get());
      if (lose)
        webkit_policy_decision_use(held_navigation);
      else
        webkit_policy_decision_ignore(held_navigation);
    });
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
  return page && on_app_origin(page) && !page_ended(view);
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
    // A new document of the application (a reload from the page, the view or WebDriver) ends
    // the one shown: its hook writes what it still holds first, as on the user's close. While
    // the person is asked about one, another is not taken.
    if (on_app_origin(target) && shows_app_page(view)) {
      if (g_object_get_data(G_OBJECT(view), kAskingMark)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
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
