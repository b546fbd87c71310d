// The window and its web view, the app:// and ipc:// schemes and the call path to the services
// and the program. Where the main frame may go is navigation.cpp; the wait for the page's hook is
// page_hook.cpp; how a window and the program end is closing.cpp; a call's reply is reply.cpp;
// the end of the page's process is page_process.cpp; the downloads are downloads.cpp.

#include "host/gtk/host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host/acceleration.hpp"
#include "host/acl.hpp"
#include "host/assets.hpp"
#include "host/call_args.hpp"
#include "host/call_body.hpp"
#include "host/gtk/closing.hpp"
#include "host/gtk/context_menu.hpp"
#include "host/gtk/downloads.hpp"
#include "host/gtk/gobject.hpp"
#include "host/gtk/instance.hpp"
#include "host/gtk/navigation.hpp"
#include "host/gtk/page_process.hpp"
#include "host/gtk/reply.hpp"
#include "host/page_config.hpp"
#include "platform/console.hpp"

namespace host::gtk {

namespace {

using nlohmann::json;

constexpr char kMainWindow[] = "main";

// The body within the call limit; throws CallBodyError. The web view announces no length for
// the page's bodies, so the page's own floor of it refuses what is plainly too large unread;
// a body past the limit that the floor does not show is found out while it is read.
std::string read_body(WebKitURISchemeRequest* request) {
  GOwned<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return {};
  BodySize size;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) size.announced = static_cast<std::uint64_t>(length);
    if (const char* floor = soup_message_headers_get_one(headers, "X-Body-Min-Length"))
      size.at_least = body_floor(floor);
  }
  return read_call_body(size, [&](char* into, std::size_t room, std::string& failure) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(body.get(), into, room, nullptr, &error);
    if (n < 0) {
      failure = error ? error->message : "unknown error";
      g_clear_error(&error);
      return std::ptrdiff_t{-1};
    }
    return static_cast<std::ptrdiff_t>(n);
  });
}

std::string start_url(const std::string& record_url) {
  if (record_url.empty() || record_url == "index.html" || record_url == "/index.html")
    return std::string(kOrigin) + "/";
  if (record_url.find("://") != std::string::npos) return record_url;
  return std::string(kOrigin) + (record_url.front() == '/' ? "" : "/") + record_url;
}

struct Window {
  WindowConfig record;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DownloadHandler on_download;
};

class HostApp final : public App {
 public:
  HostApp(const Context& context, std::vector<ServicePtr>& services, Dispatcher dispatcher,
          bool automation, const json& page_config, Acceleration acceleration)
      : context_(context),
        services_(services),
        dispatcher_(std::move(dispatcher)),
        automation_(automation),
        page_config_(page_config),
        acceleration_(acceleration),
        closing_([this] {
          std::vector<GtkWidget*> windows;
          for (const auto& w : windows_) windows.push_back(w->window);
          return windows;
        }) {}

  ~HostApp() override {
    for (auto& w : windows_)
      if (w->window) g_signal_handlers_disconnect_by_data(w->window, this);
    if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  }

  void start() {
    g_set_prgname("cobalt-relay");
    web_context_.reset(webkit_web_context_new());
    WebKitWebContext* ctx = web_context_.get();
    // One local page whose resources come from memory: no cache of pages or resources to keep.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, "app", &HostApp::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(ctx, "ipc", &HostApp::on_ipc_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {"app", "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    g_signal_connect(ctx, "download-started", G_CALLBACK(&HostApp::on_download_started), this);
    webkit_web_context_set_automation_allowed(ctx, automation_);
    if (automation_)
      g_signal_connect(ctx, "automation-started", G_CALLBACK(&HostApp::on_automation_started),
                       this);

    content_.reset(webkit_user_content_manager_new());
    add_script(kInternalsScript);
    if (!page_config_.is_null()) add_script(page_config_script(page_config_));
    for (const auto& service : services_)
      if (!service->page_script().empty()) add_script(std::string(service->page_script()));
  }

  const Context& context() const override { return context_; }

  void serve_with_policy(std::string policy) { policy_ = std::move(policy); }

  void handle_signals() { closing_.handle_signals(); }

  // A later start on the same data folder asked for the window.
  void present_first_window(const std::string& startup_id) {
    if (windows_.empty()) return;
    GtkWindow* window = GTK_WINDOW(windows_.front()->window);
    if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
    gtk_window_present(window);
    platform::out_line("Brought the window to the front for a later start on the same data folder");
  }

  GtkWindow* native_window(const std::string& label) const override {
    for (const auto& w : windows_)
      if (w->record.label == label) return GTK_WINDOW(w->window);
    return nullptr;
  }

  platform::Result<std::string> build_window(const WindowConfig& record,
                                             DownloadHandler on_download) override {
    if (native_window(record.label))
      return platform::failure("a window with the label `" + record.label + "` already exists");
    auto w = std::make_unique<Window>();
    w->record = record;
    w->on_download = std::move(on_download);

    GOwned<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    // Under automation the page's console goes to standard output, where the end-to-end tests read
    // it.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(),
                                                                automation_ ? TRUE : FALSE);
    if (acceleration_ == Acceleration::never)
      webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                           "user-content-manager", content_.get(), "settings",
                                           settings.get(), "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, nullptr));

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_default_size(window, record.width, record.height);
    gtk_window_set_resizable(window, record.resizable);
    gtk_window_set_decorated(window, record.decorations);
    if (record.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (!context_.icon_rgba.empty()) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB,
                                                 TRUE, 8, context_.icon_width, context_.icon_height,
                                                 context_.icon_width * 4, nullptr, nullptr);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&HostApp::on_window_destroyed), this);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&HostApp::on_delete_event), &closing_);
    g_signal_connect(w->view, "close", G_CALLBACK(&HostApp::on_view_close), w->window);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(&on_load_failed), nullptr);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
    track_documents(w->view);
    bring_back_on_end(w->view, content_.get());

    webkit_web_view_load_uri(w->view, start_url(record.url).c_str());
    if (record.visible) gtk_widget_show_all(w->window);
    windows_.push_back(std::move(w));
    return record.label;
  }

 private:
  void add_script(const std::string& source) {
    // Only documents of the application's origin get the host object and the service scripts.
    static const gchar* const allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }

  Window* window_of(WebKitWebView* view) const {
    for (const auto& w : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<HostApp*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* decoded = g_uri_unescape_string(path ? path : "", nullptr);
    std::string key = decoded ? decoded : "";
    g_free(decoded);
    try {
      auto asset = serve_asset(self->context_.assets, key);
      if (!asset) {
        respond(request, 404, "text/plain", "not found", self->policy_);
        return;
      }
      const std::string type(asset->content_type);
      respond(request, 200, type.c_str(), std::move(asset->body), self->policy_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "asset %s could not be served: %s\n", key.c_str(), e.what());
      respond(request, 500, "text/plain", e.what(), self->policy_);
    }
  }

  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<HostApp*>(data)->handle_call(request);
  }

  // Only the window "main", showing a page of the application origin, is answered, and only for
  // a request that says it comes from that origin: a request without an Origin header, or from a
  // frame of any other origin (sandboxed, data: and foreign frames say "null" or their own), is
  // refused before its body is read.
  Window* caller_of(WebKitURISchemeRequest* request) const {
    Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (!w || w->record.label != kMainWindow) return nullptr;
    const char* page = webkit_web_view_get_uri(w->view);
    if (!page || !on_app_origin(page)) return nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!origin || std::string_view(origin) != kOrigin) return nullptr;
    return w;
  }

  void handle_call(WebKitURISchemeRequest* request) {
    Window* caller = caller_of(request);
    if (!caller) return refuse(request, "calls are taken only from the application's own window");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST")
      return refuse(request, "calls are POST requests");

    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* decoded =
        g_uri_unescape_string(path && *path == '/' ? path + 1 : (path ? path : ""), nullptr);
    std::string name = decoded ? decoded : "";
    g_free(decoded);

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto responder = call_responder(request, name);
    json args;
    std::optional<std::string_view> raw_key;
    // Repeated headers come joined by commas, which no argument name holds.
    const char* raw = headers ? soup_message_headers_get_list(headers, "X-Raw-Arg") : nullptr;
    if (raw) raw_key = raw;
    const auto refuse_args = [&](const std::string& why) {
      responder->reject("invalid args for command `" + name + "`: " + why);
    };
    // A body that cannot be taken fails this call alone, as an argument that cannot be read.
    try {
      args = read_call_args(read_body(request), raw_key);
    } catch (const json::exception& e) {
      return refuse_args(e.what());
    } catch (const RawArgError& e) {
      return refuse_args(e.what());
    } catch (const CallBodyError& e) {
      return refuse_args(e.what());
    } catch (const std::bad_alloc& e) {
      return refuse_args(std::string("the call's arguments could not be held in memory: ") +
                         e.what());
    }
    if (!args.is_object()) return refuse_args("expected an object");

    Invocation call{name, std::move(args), responder};
    if (!is_service_command(name)) return deliver_to_program(dispatcher_, std::move(call));

    if (!acl_allows(context_.capability, name, caller->record.label, ExecutionContext::local))
      return responder->reject(command_not_allowed(name));
    const auto point = name.find('.');
    const std::string_view service_name = std::string_view(name).substr(0, point);
    const std::string_view command = std::string_view(name).substr(point + 1);
    for (const auto& service : services_) {
      if (service->name() != service_name) continue;
      try {
        if (service->handle(command, call)) return;
      } catch (const std::exception& e) {
        return responder->reject(e.what());
      }
    }
    responder->reject(command_not_found(name));
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<HostApp*>(data);
    std::erase_if(self->windows_, [widget](const auto& w) { return w->window == widget; });
    if (self->windows_.empty()) gtk_main_quit();
  }

  // Asked to close by the user (the window manager's close): the page's hook gets to finish
  // first. A close of the view itself (the page's window.close(), WebDriver closing its
  // windows) stays immediate: the automation session takes the window as gone once it answers.
  static gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer closing) {
    static_cast<Closing*>(closing)->close(window);
    return TRUE;
  }

  static void on_view_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<HostApp*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "cobalt-relay");
    webkit_application_info_set_version(info, self->context_.package.major,
                                        self->context_.package.minor, self->context_.package.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&HostApp::on_create_web_view), self);
  }

  // The session drives the main window's web view; the program opens no other.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    follow_download(download, static_cast<HostApp*>(data)->handler_of_);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<HostApp*>(data);
    if (self->windows_.empty()) return nullptr;
    return self->windows_.front()->view;
  }

  const Context& context_;
  std::vector<ServicePtr>& services_;
  Dispatcher dispatcher_;
  bool automation_;
  json page_config_;
  Acceleration acceleration_;
  GOwned<WebKitWebContext> web_context_;
  GOwned<WebKitUserContentManager> content_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::string policy_;
  Closing closing_;
  // The handler of the window a download was started in, for as long as that window lives.
  DownloadHandlerOf handler_of_ = [this](WebKitWebView* view) -> const DownloadHandler* {
    Window* w = window_of(view);
    return w && w->on_download ? &w->on_download : nullptr;
  };
};

}  // namespace

Builder& Builder::plugin(ServicePtr service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::manage(std::shared_ptr<void> state) {
  managed_.push_back(std::move(state));
  return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Builder& Builder::content_security_policy(std::string policy) {
  policy_ = std::move(policy);
  return *this;
}

Builder& Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

Builder& Builder::page_config(json config) {
  page_config_ = std::move(config);
  return *this;
}

Builder& Builder::instance_name(std::shared_ptr<InstanceName> name) {
  instance_name_ = std::move(name);
  return *this;
}

Builder& Builder::acceleration(Acceleration choice) {
  acceleration_ = choice;
  return *this;
}

platform::Result<void> Builder::run(const Context& context) {
  if (!gtk_init_check(nullptr, nullptr))
    return platform::failure("error while running the host: GTK could not open a display");
  const Acceleration acceleration =
      acceleration_ ? *acceleration_ : choose_acceleration(probe_acceleration());
  HostApp app(context, services_, dispatcher_, automation_, page_config_, acceleration);
  for (auto& service : services_) {
    auto it = context.plugins.find(std::string(service->name()));
    service->configure(it != context.plugins.end() ? *it : json(nullptr));
    if (auto* host_service = dynamic_cast<HostService*>(service.get())) host_service->attach(app);
  }
  app.serve_with_policy(policy_);
  // Where there is no session bus, the first library to want one starts it (dbus-launch, then
  // the bus daemon, which starts the accessibility bus in turn); those outlive the program and
  // keep the signal mask they were started with. So the bus comes up before the signals are
  // blocked, and the connection is held for the run so that no later caller starts another.
  const GOwned<GDBusConnection> session_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Before the web view starts a process of its own.
  app.handle_signals();
  app.start();
  if (instance_name_)
    instance_name_->on_present(
        [&app](const std::string& startup_id) { app.present_first_window(startup_id); });

  struct Start {
    App* app;
    SetupHook* hook;
    platform::Result<void> outcome;
  } start{&app, &setup_, {}};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        if (*s->hook) {
          if (auto set_up = (*s->hook)(*s->app); !set_up) {
            s->outcome = platform::failure(
                "Failed to setup app: error encountered during setup hook: " + set_up.error());
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  gtk_main();
  if (instance_name_) instance_name_->on_present(nullptr);
  return start.outcome;
}

}  // namespace host::gtk
