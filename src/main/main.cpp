// Start-up: the claim of the data folder (a later start hands over to its owner and ends), the
// host's services and setup hook, the managed state, the dispatcher, the context (built on a
// thread of its own) and then the host's event loop, in that order.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/acceleration.hpp"
#include "host/context.hpp"
#include "host/csp.hpp"
#include "host/gtk/host.hpp"
#include "host/gtk/instance.hpp"
#include "host/http_service.hpp"
#include "host/os_service.hpp"
#include "host/runtime.hpp"
#include "host/service.hpp"
#include "main/dispatch.hpp"
#include "main/download.hpp"
#include "main/instance.hpp"
#include "main/page_config.hpp"
#include "main/peer_limits.hpp"
#include "main/startup.hpp"
#include "platform/console.hpp"
#include "platform/lock_file.hpp"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  platform::err_line(message);
  std::exit(1);
}

bool on_main_window_download(host::DownloadEvent& event) {
  return app::handle_download_event(event);
}

platform::Result<void> setup_main_window(host::gtk::App& host_app) {
  const auto& windows = host_app.context().windows;
  if (windows.empty()) fail("the built-in configuration holds no window");
  const host::WindowConfig record = windows.front();
  const auto label = host_app.build_window(record, on_main_window_download);
  if (!label) return platform::failure(label.error());
  platform::out_line("Window created successfully: " + *label);
  return {};
}

struct ContextBuild {
  std::optional<host::Context> context;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = host::build_context(host::generated_context_data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated host context failed during creation: %s\n", e.what());
  }
  return nullptr;
}

// The context is built on its own thread with an 8 MiB stack, and the main thread waits.
host::Context build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextBuild build;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!build.context) std::exit(101);
  return std::move(*build.context);
}

// What makes this start the owner of the data folder, held for the whole run.
struct Ownership {
  std::optional<platform::FileLock> lock;
  std::shared_ptr<host::gtk::InstanceName> name;
};

[[noreturn]] void hand_over(const std::string& bus_name, const std::filesystem::path& folder) {
  const auto presented = host::gtk::present_instance(bus_name);
  platform::out_line(presented ? app::handed_over_text(folder)
                               : app::not_raised_text(folder, presented.error()));
  std::exit(0);
}

// A later start on a data folder asks the program that owns it for its window and ends here,
// before it opens the database or a window of its own. The lock decides, since it holds with or
// without a bus; where the folder cannot be locked, the name on the bus does. The bus may be
// started here (dbus-launch), which is before any signal is blocked.
Ownership own_data_folder() {
  auto folder = app::data_folder();
  if (!folder) fail(folder.error());
  const std::string bus_name = app::instance_bus_name(*folder);
  auto lock = platform::claim_lock_file(*folder / app::kInstanceLockFile);
  if (lock && !*lock) hand_over(bus_name, *folder);
  auto claim = host::gtk::claim_instance_name(bus_name);
  Ownership owner;
  if (lock) {
    owner.lock = std::move(**lock);
  } else {
    if (claim.outcome == host::gtk::NameOutcome::taken) hand_over(bus_name, *folder);
    platform::err_line("Could not lock " + (*folder / app::kInstanceLockFile).string() + ": " +
                       lock.error() +
                       (claim.name ? "; only the session bus keeps a second start out"
                                   : "; nothing keeps a second start out"));
  }
  owner.name = std::move(claim.name);
  return owner;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  platform::out_line("=== Cobalt Relay: GTK/WebKit host starting ===");
  const Ownership owner = own_data_folder();
  app::read_peer_limits_from_environment();

  // The runtime goes before the builder at exit, so a task still running can reach the services.
  host::gtk::Builder builder;
  host::Runtime runtime;
  // One choice of drawing for the web view and for the page's look.
  const host::Acceleration drawing = host::choose_acceleration(host::probe_acceleration());
  builder.automation(automation)
      .plugin(host::make_os_service())
      .plugin(host::make_http_service())
      .plugin(host::gtk::make_shell_service())
      .plugin(host::gtk::make_dialog_service())
      .plugin(host::make_fs_service())
      .acceleration(drawing)
      .instance_name(owner.name)
      .page_config(app::page_config_from_environment(drawing))
      .setup(setup_main_window);

  auto built = app::build_app_state();
  if (!built) fail(built.error());
  auto state = *built;
  // No transfer of this program runs yet; those of another instance hold their files.
  app::remove_abandoned_downloads();
  builder.manage(state);
  builder.invoke_handler(app::make_dispatcher(app::Services{state, &runtime}));
  builder.content_security_policy(host::content_security_policy(app::cloud_api_addresses()));

  const host::Context context = build_context_on_big_stack();
  if (auto ran = builder.run(context); !ran) fail(ran.error());
  return 0;
}
