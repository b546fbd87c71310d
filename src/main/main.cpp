#include <cstdio>

// Start-up comes with the host; until then the executable only proves the build links.
int main() {
  std::puts("=== Cobalt Relay backend (no host yet) ===");
  return 0;
}
