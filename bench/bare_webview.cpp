// The baseline of the page benchmarks: a bare WebKitGTK window of ours, 1200 x 800, that serves
// the same built page from a folder over app:// (no table, no fallbacks) and answers
// ipc://localhost/echo with the request body and ipc://localhost/sink with null. It injects the
// same page-side invoke as the program so both sides run identical page code.
//
//   bare-webview DIST_DIR [--automation]

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kInvoke[] = R"JS((() => {
  const invoke = (cmd, args = {}) =>
    fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body: JSON.stringify(args ?? {}) }).then(
      async (response) => {
        const text = await response.text();
        if (response.ok) return JSON.parse(text);
        throw text;
      });
  Object.defineProperty(window, '__HOST_INTERNALS__', { value: Object.freeze({ invoke }) });
})();)JS";

// Folder that request paths are appended to; set once in main before the loop runs.
std::string dist;
// Global so the automation session's create-web-view handler can hand back this one view instead
// of opening another.
WebKitWebView* view = nullptr;

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty or root path serves index.html.
  if (path == "/" || path.empty()) path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  // Any path that cannot be read, such as a client-side route, falls back to index.html. path is
  // reset too, so the type follows the fallback: /editor/42 goes out as /index.html with
  // text/html.
  if (!g_file_get_contents((dist + path).c_str(), &contents, &size, nullptr)) {
    g_file_get_contents((dist + "/index.html").c_str(), &contents, &size, nullptr);
    path = "/index.html";
  }
  // Chosen by suffix only; anything else, such as .svg or .woff2, is sent as
  // application/octet-stream.
  const char* type = g_str_has_suffix(path.c_str(), ".js")     ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css")  ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".png")  ? "image/png"
                     : g_str_has_suffix(path.c_str(), ".html") ? "text/html"
                                                               : "application/octet-stream";
  // Adopts the buffer that g_file_get_contents allocated, so it is freed with the last reference.
  GBytes* body = g_bytes_new_take(contents, size);
  answer(request, body, type);
  g_bytes_unref(body);
}

// Reads the whole request body and sends it back unchanged as JSON, except for /sink, which
// answers null.
void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (in) {
    // Reads 1 MiB pieces until the read returns 0 at the end or a negative value on error.
    // Whatever arrived before an error is still echoed.
    std::string chunk(1 << 20, '\0');
    gssize n;
    while ((n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, nullptr)) > 0) body.append(chunk.data(), n);
    g_object_unref(in);
  }
  // Only the path is compared: /sink answers null whatever the body was, and /echo and every other
  // command return the body.
  const bool sink = std::strcmp(webkit_uri_scheme_request_get_path(request), "/sink") == 0;
  if (sink) body = "null";
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  answer(request, bytes, "application/json");
  g_bytes_unref(bytes);
}

// When the WebDriver session asks for a view to drive, the existing one is returned, so the driver
// stays on the page already loaded.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-webview");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare-webview DIST_DIR [--automation]\n");
    return 2;
  }
  dist = argv[1];
  // --automation is recognised only as the second argument; anything else there is ignored.
  const bool automation = argc > 2 && std::strcmp(argv[2], "--automation") == 0;
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // Automation is allowed on the context before the view exists, and the view is flagged as
  // controlled only in that case.
  webkit_web_context_set_automation_allowed(context, automation);
  if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected into the top frame at document start, so invoke exists before any page script runs.
  WebKitUserScript* script = webkit_user_script_new(kInvoke, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A page's window.close() destroys the window, whose destroy handler then ends gtk_main.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
