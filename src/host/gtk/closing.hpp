#pragma once
// How the application's windows and the program end: the user's close of a window waits for the
// page's hook and asks before unsaved changes are lost; SIGTERM, SIGINT and SIGHUP end the
// program the same way, without a question.

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <vector>

namespace host::gtk {

class Closing {
 public:
  // `windows` lists the application's windows.
  explicit Closing(std::function<std::vector<GtkWidget*>()> windows);
  // Takes the signal handlers off, so a signal after the main loop ends the program at once.
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Handles SIGTERM, SIGINT and SIGHUP on the main loop from now on. Called on the main loop's
  // thread before the web view starts its processes, which take their signal mask from it.
  void handle_signals();

  // The user asked `window` to close (the window manager's close). Its page's hook is awaited
  // first; when it answers that a write is still owed, or does not answer within its bound, the
  // user is asked whether to close and lose the changes. Any other answer, or a page of no hook,
  // closes the window. A write the page kept for its next document counts as owed here.
  void close(GtkWidget* window);

 private:
  struct Watch {
    Closing* closing;
    int signal;
    const char* name;
    guint source;
  };

  static gboolean on_signal(gpointer data);
  void end_program(const Watch& watch);
  void ask_to_close(GtkWidget* window);

  std::function<std::vector<GtkWidget*>()> windows_;
  std::array<Watch, 3> watches_{};
  bool ending_ = false;
};

}  // namespace host::gtk
