#pragma once
// The one way work crosses to the GTK main loop.

#include <functional>

namespace host::gtk {

// Runs `work` on the main loop's thread: at once when called there, else queued. Thread-safe.
void run_on_main(std::function<void()> work);

}  // namespace host::gtk
