#pragma once
// Our desktop web-view shell on GTK 3 and WebKitGTK 4.1: the event loop, the window with its web
// view, the app:// asset scheme, the ipc:// call channel with the ACL check, the services and
// WebDriver automation. Everything here runs on the main loop's thread.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/acceleration.hpp"
#include "host/bridge.hpp"
#include "host/context.hpp"
#include "host/download_event.hpp"
#include "host/runtime.hpp"
#include "host/service.hpp"
#include "platform/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace host::gtk {

class App;
class InstanceName;

// A failure's text stops start-up.
using SetupHook = std::function<platform::Result<void>(App&)>;

class Builder {
 public:
  Builder& plugin(ServicePtr service);
  Builder& setup(SetupHook hook);
  Builder& manage(std::shared_ptr<void> state);
  Builder& invoke_handler(Dispatcher dispatcher);
  // Sent with every app:// response (see host/csp.hpp); none by default.
  Builder& content_security_policy(std::string policy);
  Builder& automation(bool allowed);
  // Handed to every page as `__HOST_PAGE_CONFIG__` (see host/page_config.hpp); none by default.
  Builder& page_config(nlohmann::json config);
  // The compositing choice for the web views; the machine is probed at run when none is given.
  Builder& acceleration(Acceleration choice);

  // The name a later start on the same data folder reaches the program by; its request presents
  // the first window. None by default.
  Builder& instance_name(std::shared_ptr<InstanceName> name);

  // Runs the host until its event loop ends. Fails when it cannot build or run ("Failed to setup
  // app: ..." for a failed setup hook); success after a normal end.
  platform::Result<void> run(const Context& context);

 private:
  std::vector<ServicePtr> services_;
  SetupHook setup_;
  std::string policy_;
  std::vector<std::shared_ptr<void>> managed_;
  Dispatcher dispatcher_;
  bool automation_ = false;
  nlohmann::json page_config_;
  std::optional<Acceleration> acceleration_;
  std::shared_ptr<InstanceName> instance_name_;
};

// The running host, as the setup hook sees it.
class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  // Creates the native window and its web view, which starts loading the record's page.
  // Returns the built window's label, or the error text.
  virtual platform::Result<std::string> build_window(const WindowConfig& record,
                                                     DownloadHandler on_download) = 0;
  // The native window of a label (dialogs are made modal to it); nullptr when absent.
  virtual GtkWindow* native_window(const std::string& label) const = 0;
};

// A service that needs the running host (its windows); attached before the setup hook runs.
class HostService : public Service {
 public:
  virtual void attach(App& app) = 0;
};

// The dialog and shell services need GTK and so live here.
ServicePtr make_dialog_service();
ServicePtr make_shell_service();

}  // namespace host::gtk
