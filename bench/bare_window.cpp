// A bare WebKitGTK window that serves the built user interface straight from a dist/ folder on
// disk (no asset table, no bridge, no services): the baseline of the start-up benchmark.
//
//   bare_window --dist DIR [--path /help] [--screenshot FILE.png]
//
// The page's console goes to standard output, as in the program under --automation, so the
// start-up benchmark reads the same line from both. With --screenshot it writes a snapshot of
// the window once the application is mounted and exits; otherwise it runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Options {
  std::string dist;
  std::string path = "/";
  std::string screenshot;
};

Options options;

const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  return "text/html";
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// Serves dist/ with the same fallback as the program: unknown paths get the page.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::string body;
  std::string served = path;
  if (path.find("..") != std::string::npos || !read_file(options.dist + path, body)) {
    served = "/index.html";
    read_file(options.dist + served, body);
  }
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type(served));
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface) {
    cairo_surface_write_to_png(surface, options.screenshot.c_str());
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  gtk_main_quit();
}

gboolean take_snapshot(gpointer view) {
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, nullptr);
  return G_SOURCE_REMOVE;
}

void on_mounted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  // Let the first frames (and the image loads) settle before the picture.
  if (!options.screenshot.empty()) g_timeout_add(1500, take_snapshot, view);
}

// Signals the mount line and stands in for the host's messaging object, which refuses all.
constexpr const char* kPageScript = R"JS(
(() => {
  const log = console.log.bind(console);
  console.log = (...args) => {
    if (args[0] === 'Vue app mounted successfully') window.webkit.messageHandlers.mounted.postMessage(0);
    log(...args);
  };
  window.__HOST_INTERNALS__ = { invoke: () => Promise.reject('no host in the bare window') };
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dist") options.dist = argv[i + 1];
    else if (key == "--path") options.path = argv[i + 1];
    else if (key == "--screenshot") options.screenshot = argv[i + 1];
  }
  if (options.dist.empty()) {
    std::fprintf(stderr, "usage: bare_window --dist DIR [--path /route] [--screenshot FILE]\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  auto* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  auto* content = webkit_user_content_manager_new();
  auto* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "mounted");

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect(content, "script-message-received::mounted", G_CALLBACK(on_mounted), view);

  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  webkit_web_view_load_uri(view, ("app://localhost" + options.path).c_str());
  gtk_main();
  return 0;
}
