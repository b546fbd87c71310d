#pragma once
// The program's name on the session bus: the start that owns a data folder owns a name standing
// for it, and a later start on the folder asks that owner to present its window.

#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace host::gtk {

// A name owned on the session bus while the object lives, and the object under it that answers a
// later start's request to present the window. Main loop only; move-free, held by a pointer.
class InstanceName {
 public:
  struct State;
  explicit InstanceName(std::unique_ptr<State> state);
  InstanceName(const InstanceName&) = delete;
  InstanceName& operator=(const InstanceName&) = delete;
  ~InstanceName();

  // What a request does, with the later start's startup-notification id (empty when it had
  // none). Until one is set, and after it is cleared, a request is answered with nothing done:
  // the window is yet to be shown, or has gone.
  void on_present(std::function<void(const std::string& startup_id)> present);

 private:
  std::unique_ptr<State> state_;
};

enum class NameOutcome { owned, taken, no_bus };

struct NameClaim {
  NameOutcome outcome;
  std::shared_ptr<InstanceName> name;  // when owned
  std::string why;                     // when there is no bus, or the request failed
};

// Connects to the session bus and asks for `name` without queueing for it. Where no bus address
// is known the connection may start a bus (dbus-launch), so call it before any signal is blocked.
NameClaim claim_instance_name(const std::string& name);

// Asks the owner of `name` to present its window, passing this start's DESKTOP_STARTUP_ID so a
// window manager lets the window come forward. A failure, as its text, when there is no bus or
// no owner answered within a few seconds.
platform::Result<void> present_instance(const std::string& name);

}  // namespace host::gtk
