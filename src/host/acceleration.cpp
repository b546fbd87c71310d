/*
 * Gathers the forcing variable, the two GL software variables and the driver name of each render
 * node. It then decides in order: an explicit setting first, then a forced software GL, and
 * otherwise whether any render node has a driver not listed as software.
 */
#include "host/acceleration.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace host {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Render nodes whose driver draws on the processor: no GPU behind them.
bool software_driver(const std::string& driver) {
  return driver == "vgem" || driver == "vkms" || driver == "llvmpipe" || driver == "softpipe" ||
         driver == "swr";
}

}  // namespace

AccelerationProbe probe_acceleration() {
  AccelerationProbe probe;
  probe.forced = env("COBALT_RELAY_ACCELERATION");
  probe.libgl_software = env("LIBGL_ALWAYS_SOFTWARE");
  probe.gallium_driver = env("GALLIUM_DRIVER");
  std::error_code ec;
  // With the error-code overload, a missing /dev/dri ends the loop without throwing and leaves
  // render_drivers empty, which later chooses never.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    std::error_code link_ec;
    auto driver =
        std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", link_ec);
    // An unreadable driver link is kept as an empty name, which software_driver does not list, so
    // such a node counts as a GPU.
    probe.render_drivers.push_back(link_ec ? std::string() : driver.filename().string());
  }
  return probe;
}

Acceleration choose_acceleration(const AccelerationProbe& probe) {
  if (probe.forced == "never") return Acceleration::never;
  if (probe.forced == "default") return Acceleration::web_view_default;
  // Values such as "1" or "true" force software; an empty value, "0" and "false" do not.
  if (probe.libgl_software && !probe.libgl_software->empty() && *probe.libgl_software != "0" &&
      *probe.libgl_software != "false")
    return Acceleration::never;
  if (probe.gallium_driver && software_driver(*probe.gallium_driver)) return Acceleration::never;
  for (const auto& driver : probe.render_drivers)
    if (!software_driver(driver)) return Acceleration::web_view_default;
  return Acceleration::never;
}

}  // namespace host
