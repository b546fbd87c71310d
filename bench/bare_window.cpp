// The baseline of the benchmarks: a bare WebKitGTK window of ours, 1200 x 800 and centred as
// the program's, that serves the built page straight from a dist/ folder over app:// (no asset
// table, no services) and answers ipc://localhost/echo with the request body and
// ipc://localhost/sink with null; ipc://localhost/store inserts the body into an SQLite table
// (as save_flow's row) and answers null. It injects the same page-side invoke as the program,
// so both run identical page code, and draws with the program's compositing policy.
//
//   bare_window (--dist DIR | --tiny) [--path /route] [--automation] [--console]
//               [--screenshot FILE.png] [--store FILE.db]
//
// --tiny serves one small still page instead of the built interface: the minimal window that
// the idle benchmark holds the program's memory against.
// --automation lets WebKitWebDriver drive the window and, as in the program, sends the page's
// console to standard output; --console does the latter alone. With --screenshot it writes a
// snapshot of the window once the application is mounted and exits; otherwise it runs until
// it is ended.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bare_table.hpp"
#include "host/acceleration.hpp"

namespace {

struct Options {
  std::string dist;
  std::string path = "/";
  std::string screenshot;
  std::string store = "bare-store.db";
  bool tiny = false;
  bool automation = false;
  bool console = false;
};

Options options;
WebKitWebView* view = nullptr;

constexpr char kTinyPage[] =
    "<!doctype html><html><head><title>tiny</title></head><body><p>A tiny page.</p></body></html>";

// The same row as save_flow writes, on a connection of its own.
void store(const std::string& body) {
  static BareTable table(options.store);
  table.put(body);
}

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

// Only with --screenshot: tells the window when the application has mounted.
constexpr char kMountSignal[] = R"JS((() => {
  const log = console.log.bind(console);
  console.log = (...args) => {
    if (args[0] === 'Vue app mounted successfully') window.webkit.messageHandlers.mounted.postMessage(0);
    log(...args);
  };
})();)JS";

const char* content_type(const std::string& path) {
  const char* p = path.c_str();
  if (g_str_has_suffix(p, ".js")) return "text/javascript";
  if (g_str_has_suffix(p, ".css")) return "text/css";
  if (g_str_has_suffix(p, ".png")) return "image/png";
  if (g_str_has_suffix(p, ".html")) return "text/html";
  return "application/octet-stream";
}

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

// Unknown paths get the page, as in the program; nothing outside the folder is served.
void on_app(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (options.tiny) {
    GBytes* page = g_bytes_new_static(kTinyPage, sizeof kTinyPage - 1);
    answer(request, page, "text/html");
    g_bytes_unref(page);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((options.dist + path).c_str(), &contents, &size, nullptr)) {
    path = "/index.html";
    if (!g_file_get_contents((options.dist + path).c_str(), &contents, &size, nullptr)) {
      contents = nullptr;
      size = 0;
    }
  }
  GBytes* body = g_bytes_new_take(contents, size);
  answer(request, body, content_type(path));
  g_bytes_unref(body);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (in) {
    std::string chunk(1 << 20, '\0');
    gssize n;
    while ((n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, nullptr)) > 0)
      body.append(chunk.data(), static_cast<size_t>(n));
    g_object_unref(in);
  }
  const char* what = webkit_uri_scheme_request_get_path(request);
  if (std::strcmp(what, "/store") == 0) {
    store(body);
    body = "null";
  } else if (std::strcmp(what, "/sink") == 0) {
    body = "null";
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  answer(request, bytes, "application/json");
  g_bytes_unref(bytes);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface) {
    cairo_surface_write_to_png(surface, options.screenshot.c_str());
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  gtk_main_quit();
}

gboolean take_snapshot(gpointer) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, nullptr);
  return G_SOURCE_REMOVE;
}

void on_mounted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  // Let the first frames (and the image loads) settle before the picture.
  g_timeout_add(1500, take_snapshot, nullptr);
}

void add_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    const bool has_value = i + 1 < argc;
    if (key == "--automation")
      options.automation = true;
    else if (key == "--console")
      options.console = true;
    else if (key == "--tiny")
      options.tiny = true;
    else if (key == "--dist" && has_value)
      options.dist = argv[++i];
    else if (key == "--store" && has_value)
      options.store = argv[++i];
    else if (key == "--path" && has_value)
      options.path = argv[++i];
    else if (key == "--screenshot" && has_value)
      options.screenshot = argv[++i];
    else
      return false;
  }
  return !options.dist.empty() || options.tiny;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(
        stderr,
        "usage: bare_window (--dist DIR | --tiny) [--path /route] [--automation] [--console] "
        "[--screenshot FILE.png] [--store FILE.db]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", on_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_set_automation_allowed(context, options.automation);
  if (options.automation)
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, kInvoke);
  if (!options.screenshot.empty()) {
    add_script(content, kMountSignal);
    webkit_user_content_manager_register_script_message_handler(content, "mounted");
    g_signal_connect(content, "script-message-received::mounted", G_CALLBACK(on_mounted), nullptr);
  }

  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(
      webkit_web_view_get_settings(view), options.automation || options.console ? TRUE : FALSE);
  if (host::choose_acceleration(host::probe_acceleration()) == host::Acceleration::never)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, ("app://localhost" + options.path).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
