#include "host/gtk/closing.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "host/gtk/gobject.hpp"
#include "host/gtk/navigation.hpp"
#include "host/gtk/page_hook.hpp"
#include "host/gtk/question.hpp"

namespace host::gtk {

namespace {

constexpr char kClosingMark[] = "cobalt-relay-closing";
constexpr LosingQuestion kQuestion{
    "Close the window and lose the unsaved changes?",
    "The latest changes could not be saved yet. If the window stays open, saving them is tried "
    "again.",
    "_Keep Open", "_Close Without Saving"};

using WeakWidget = GWeak<GtkWidget>;

// The view of a window that shows a page of the application; nullptr for any other window.
WebKitWebView* app_view(GtkWidget* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  WebKitWebView* view = child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
  return view && shows_app_page(view) ? view : nullptr;
}

}  // namespace

Closing::Closing(std::function<std::vector<GtkWidget*>()> windows) : windows_(std::move(windows)) {}

Closing::~Closing() {
  for (const Watch& watch : watches_)
    if (watch.source) g_source_remove(watch.source);
}

void Closing::handle_signals() {
  const std::array<std::pair<int, const char*>, 3> signals{
      {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};
  sigset_t blocked;
  sigemptyset(&blocked);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    watches_[i] = {this, signals[i].first, signals[i].second, 0};
    watches_[i].source = g_unix_signal_add(signals[i].first, &Closing::on_signal, &watches_[i]);
    sigaddset(&blocked, signals[i].first);
  }
  // The web view's processes are started from this thread and keep its signal mask (whatever
  // else it starts does too). With the signals blocked here they live through one sent to the
  // whole process group or session, as Ctrl+C in a terminal or a logout sends it, so the page's
  // hook can still run; they end with the host's connection anyway. A thread of its own keeps
  // the signals open for GLib's handler to run in.
  std::thread([] {
    for (;;) pause();
  }).detach();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

gboolean Closing::on_signal(gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  watch->closing->end_program(*watch);
  return G_SOURCE_CONTINUE;
}

// Every window of a page is waited for together; the program then ends as after the user's
// close of its last window, whatever the hooks answered, since no one may be there to answer a
// question.
void Closing::end_program(const Watch& watch) {
  if (ending_) {
    // A second signal while the hooks are awaited: the signal's own way, at once (on a thread
    // that has it open).
    std::signal(watch.signal, SIG_DFL);
    kill(getpid(), watch.signal);
    return;
  }
  ending_ = true;
  std::fprintf(stderr, "%s received: the program ends once the page's close hook has finished\n",
               watch.name);
  auto windows = std::make_shared<std::vector<WeakWidget>>();
  std::vector<WebKitWebView*> views;
  for (GtkWidget* window : windows_()) {
    windows->emplace_back(window);
    if (WebKitWebView* view = app_view(window)) views.push_back(view);
  }
  const auto end = [windows] {
    for (const WeakWidget& window : *windows)
      if (GOwned<GtkWidget> alive = window.get()) gtk_widget_destroy(alive.get());
    gtk_main_quit();
  };
  if (views.empty()) return end();
  auto waiting = std::make_shared<std::size_t>(views.size());
  for (WebKitWebView* view : views)
    after_page_hook(view, "ending the program", "ending the program", [waiting, end](HookAnswer) {
      if (--*waiting == 0) end();
    });
}

void Closing::close(GtkWidget* window) {
  // The end of the program is under way and takes the window with it.
  if (ending_) return;
  // One close in wait per window; the window may go another way meanwhile.
  if (g_object_get_data(G_OBJECT(window), kClosingMark)) return;
  WebKitWebView* view = app_view(window);
  if (!view) return gtk_widget_destroy(window);
  g_object_set_data(G_OBJECT(window), kClosingMark, GINT_TO_POINTER(1));
  const WeakWidget weak(window);
  // A write kept for the view's next document is lost all the same when the window goes.
  after_page_hook(view, "asking whether to close", "asking whether to close",
                  [this, weak](HookAnswer answer) {
                    const GOwned<GtkWidget> alive = weak.get();
                    if (!alive || ending_) return;
                    if (answer == HookAnswer::settled) return gtk_widget_destroy(alive.get());
                    ask_to_close(alive.get());
                  });
}

// The changes are dropped only on the user's word. Until answered, another close of the window
// waits.
void Closing::ask_to_close(GtkWidget* window) {
  const WeakWidget weak(window);
  ask_before_losing(GTK_WINDOW(window), kQuestion, [weak](bool lose) {
    const GOwned<GtkWidget> alive = weak.get();
    if (!alive) return;
    if (lose)
      gtk_widget_destroy(alive.get());
    else
      g_object_set_data(G_OBJECT(alive.get()), kClosingMark, nullptr);
  });
}

}  // namespace host::gtk
