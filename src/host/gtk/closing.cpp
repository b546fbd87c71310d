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

namespace host::gtk {

namespace {

constexpr char kClosingMark[] = "cobalt-relay-closing";
constexpr char kQuestion[] = "Close the window and lose the unsaved changes?";
constexpr char kQuestionDetail[] =
    "The latest changes could not be saved yet. If the window stays open, saving them is tried "
    "again.";

// A widget that a copyable callback can hold without keeping it alive.
class WeakWidget {
 public:
  explicit WeakWidget(GtkWidget* widget)
      : ref_(new GWeakRef, [](GWeakRef* ref) {
          g_weak_ref_clear(ref);
          delete ref;
        }) {
    g_weak_ref_init(ref_.get(), widget);
  }
  // A reference of the widget while it lives; empty once it has gone.
  GOwned<GtkWidget> get() const {
    return GOwned<GtkWidget>(static_cast<GtkWidget*>(g_weak_ref_get(ref_.get())));
  }

 private:
  std::shared_ptr<GWeakRef> ref_;
};

// The view of a window that shows a page of the application; nullptr for any other window.
WebKitWebView* app_view(GtkWidget* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  WebKitWebView* view = child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
  return view && shows_app_page(view) ? view : nullptr;
}

void on_question_answered(GtkDialog* dialog, gint response, gpointer data) {
  const GOwned<GtkWidget> window = static_cast<WeakWidget*>(data)->get();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!window) return;
  if (response == GTK_RESPONSE_OK)
    gtk_widget_destroy(window.get());
  else
    g_object_set_data(G_OBJECT(window.get()), kClosingMark, nullptr);
}

}  // namespace

Closing::Closing(std::string title, std::function<std::vector<GtkWidget*>()> windows)
    : title_(std::move(title)), windows_(std::move(windows)) {}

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
    after_page_hook(view, "ending the program", [waiting, end](HookAnswer) {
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
  after_page_hook(view, "asking whether to close", [this, weak](HookAnswer answer) {
    const GOwned<GtkWidget> alive = weak.get();
    if (!alive || ending_) return;
    if (answer == HookAnswer::settled) return gtk_widget_destroy(alive.get());
    ask_to_close(alive.get());
  });
}

// The changes are dropped only on the user's word: keeping the window is the default answer,
// and dismissing the question keeps it too. Until answered, another close of the window waits.
void Closing::ask_to_close(GtkWidget* window) {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", kQuestion);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kQuestionDetail);
  gtk_window_set_title(GTK_WINDOW(dialog), title_.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Keep Open", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close Without Saving", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_question_answered), new WeakWidget(window),
      [](gpointer data, GClosure*) { delete static_cast<WeakWidget*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace host::gtk
