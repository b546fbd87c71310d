// Where the web view's downloads go and how their end is told: to the handler of the window that
// started them, and to the page, by the download's address.

#include "host/gtk/downloads.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/gtk/navigation.hpp"
#include "platform/downloads.hpp"

namespace host::gtk {

namespace {

const DownloadHandler* handler_of(gpointer data, WebKitWebView* view) {
  return (*static_cast<const DownloadHandlerOf*>(data))(view);
}

// The failure's text: the handler's refusal when it refused, else the web view's error.
constexpr char kFailure[] = "cobalt-relay-failure";

std::filesystem::path path_of(const char* destination) {
  if (!destination) return {};
  if (g_str_has_prefix(destination, "file://")) {
    gchar* file = g_filename_from_uri(destination, nullptr, nullptr);
    std::filesystem::path p = file ? file : "";
    g_free(file);
    return p;
  }
  return destination;
}

std::string url_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// What the main frame was sent to is saved only when it is a download, since the window shows
// no page but the application: an object of the page when the page named it (a link's
// download attribute), a web address when it is an attachment or of a type the view cannot
// show. A data address comes here only as a download.
bool is_download(WebKitDownload* download, const char* suggested) {
  const std::string url = url_of(download);
  if (page_object(url)) return suggested && *suggested;
  if (!is_web_address(url)) return true;
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const char* type = webkit_uri_response_get_mime_type(response);
  return attachment(response) || !type ||
         !webkit_web_view_can_show_mime_type(webkit_download_get_web_view(download), type);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const DownloadHandler* handler = handler_of(data, webkit_download_get_web_view(download));
  if (!handler) return FALSE;
  if (!is_download(download, suggested)) {
    g_object_set_data(G_OBJECT(download), kUntold, GINT_TO_POINTER(1));
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data(G_OBJECT(download), kUntold, nullptr);
  const std::filesystem::path proposed = platform::downloads_dir().value_or(g_get_home_dir()) /
                                         (suggested && *suggested ? suggested : "download");
  DownloadEvent event = DownloadRequested{url_of(download), proposed, suggested ? suggested : ""};
  if (!(*handler)(event)) {
    // The cancel's own error ("cancelled by the user") is not what the page is told.
    const std::string& refusal = std::get<DownloadRequested>(event).refusal;
    g_object_set_data_full(G_OBJECT(download), kFailure,
                           g_strdup(refusal.empty() ? "The download was refused" : refusal.c_str()),
                           g_free);
    webkit_download_cancel(download);
    return TRUE;
  }
  // What is already at the destination is never replaced by the web view.
  webkit_download_set_allow_overwrite(download, FALSE);
  const auto& decided = std::get<DownloadRequested>(event).destination;
  gchar* uri = g_filename_to_uri(decided.c_str(), nullptr, nullptr);
  if (!uri) return FALSE;
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailure)) return;
  const char* text = error && error->message && *error->message ? error->message : nullptr;
  g_object_set_data_full(G_OBJECT(download), kFailure,
                         g_strdup(text ? text : "The download failed"), g_free);
}

// A GVariant string must be UTF-8; a name that is not is told with its bad bytes replaced.
GVariant* text_value(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

void on_download_told(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error))
    g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "The page was not told how a download ended: %s\n", error->message);
    g_error_free(error);
  }
}

// The page that started a download learns how it ended, by its address: the name it was saved
// under, or why it was not (an empty failure: saved). The values go as arguments, never into the
// script's text; the view takes strings, numbers and dictionaries only.
void tell_download_ended(WebKitWebView* view, const DownloadFinished& finished) {
  static constexpr char kTell[] = R"JS(
const told = window.__HOST_DOWNLOAD_ENDED__;
if (typeof told === 'function') told(url, name, failure);
)JS";
  const std::string name = finished.path ? finished.path->filename().string() : "";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "url", text_value(finished.url));
  g_variant_builder_add(&args, "{sv}", "name", text_value(name));
  g_variant_builder_add(&args, "{sv}", "failure", text_value(finished.failure));
  webkit_web_view_call_async_javascript_function(view, kTell, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, &on_download_told,
                                                 nullptr);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const DownloadHandler* handler = handler_of(data, view);
  // A fetch that could not be made or was a page was never a download to the handler.
  if (!handler || g_object_get_data(G_OBJECT(download), kUntold)) return;
  const auto* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kFailure));
  const char* destination = webkit_download_get_destination(download);
  DownloadFinished finished{url_of(download), std::nullopt, !failure, failure ? failure : ""};
  if (destination && *destination) finished.path = path_of(destination);
  DownloadEvent event = finished;
  (*handler)(event);
  tell_download_ended(view, finished);
}

}  // namespace

void follow_download(WebKitDownload* download, const DownloadHandlerOf& handler_of) {
  if (!handler_of(webkit_download_get_web_view(download))) return;
  auto* data = const_cast<DownloadHandlerOf*>(&handler_of);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), data);
}

}  // namespace host::gtk
