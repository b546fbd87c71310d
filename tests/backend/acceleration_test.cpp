// The web view's compositing policy by what the machine has.

#include "host/acceleration.hpp"

#include <gtest/gtest.h>

namespace {

using host::Acceleration;
using host::AccelerationProbe;

TEST(Acceleration, SoftwareGlDrawsWithoutCompositing) {
  // Each case holds its own name, the probe handed to choose_acceleration and the policy it must
  // yield.
  struct Case {
    const char* what;
    AccelerationProbe probe;
    Acceleration want;
  };
  // By the cases, a forced "never" or "default" wins over everything, an unknown forced value is
  // ignored, and a render node counts unless its driver is vgem. Setting LIBGL to "1", or forcing
  // llvmpipe, gives never.
  const Case cases[] = {
      {"no render node", {}, Acceleration::never},
      {"a GPU's render node", {std::nullopt, {"i915"}}, Acceleration::web_view_default},
      {"a driver that cannot be read", {std::nullopt, {""}}, Acceleration::web_view_default},
      {"only a virtual node", {std::nullopt, {"vgem"}}, Acceleration::never},
      {"virtual and real", {std::nullopt, {"vgem", "amdgpu"}}, Acceleration::web_view_default},
      {"software forced by LIBGL", {std::nullopt, {"i915"}, "1"}, Acceleration::never},
      {"LIBGL set to 0", {std::nullopt, {"i915"}, "0"}, Acceleration::web_view_default},
      {"llvmpipe forced", {std::nullopt, {"i915"}, std::nullopt, "llvmpipe"}, Acceleration::never},
      {"another gallium driver",
       {std::nullopt, {"i915"}, std::nullopt, "iris"},
       Acceleration::web_view_default},
      {"forced never on a GPU", {"never", {"i915"}}, Acceleration::never},
      {"forced default without GPU", {"default", {}}, Acceleration::web_view_default},
      {"forced default over LIBGL", {"default", {}, "1"}, Acceleration::web_view_default},
      {"an unknown forced value is ignored", {"sometimes", {}}, Acceleration::never},
  };
  // The case's name is streamed into the failure message, so a failing row is identified.
  for (const auto& c : cases) EXPECT_EQ(host::choose_acceleration(c.probe), c.want) << c.what;
}

}  // namespace
