#pragma once
// Whether the web view composites with GL. Where GL is rendered in software (no GPU render
// node, or a software driver forced), compositing costs cores for every animated frame, so the
// view draws without it there; with a GPU the web view's own default holds.

#include <optional>
#include <string>
#include <vector>

namespace host {

enum class Acceleration { never, web_view_default };

// What the choice looks at; filled from the machine by `probe_acceleration`.
struct AccelerationProbe {
  std::optional<std::string> forced{};          // COBALT_RELAY_ACCELERATION: "never" or "default"
  std::vector<std::string> render_drivers{};    // driver of each /dev/dri/renderD* node
  std::optional<std::string> libgl_software{};  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver{};  // GALLIUM_DRIVER
};

AccelerationProbe probe_acceleration();
Acceleration choose_acceleration(const AccelerationProbe& probe);

}  // namespace host
