/*
 * Brings the application back in a view after its web process ends. bring_back_on_end hangs a
 * PageLife on the view and connects it to the termination and load signals. On an end, PageEnds
 * picks the step: a reload, the Sessions page, or a question. load_with_word adds a user script
 * carrying the reason before loading, and on_load_changed removes it at the next commit, so only
 * that document receives it. `ended` holds from the end until that commit, and page_ended reports
 * it.
 */
#include "host/gtk/page_process.hpp"

#include <cstdio>
#include <string>

#include "host/gtk/gobject.hpp"
#include "host/gtk/question.hpp"
#include "host/page_end.hpp"

namespace host::gtk {

namespace {

constexpr char kLifeMark[] = "cobalt-relay-page-life";
constexpr char kSessionsPage[] = "app://localhost/sessions";

// The page's life in one view: its ends so far and the word kept for the next document.
struct PageLife {
  explicit PageLife(WebKitUserContentManager* manager)
      : content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))) {}
  // A copy would remove the script and let go of the manager a second time.
  PageLife(const PageLife&) = delete;
  PageLife& operator=(const PageLife&) = delete;

  WebKitUserContentManager* content;  // a reference of its own
  PageEnds ends;
  WebKitUserScript* word = nullptr;
  bool ended = false;

  // Removing the script keeps it out of later documents; the null pointer makes a second call do
  // nothing.
  void forget_word() {
    if (!word) return;
    webkit_user_content_manager_remove_script(content, word);
    webkit_user_script_unref(word);
    word = nullptr;
  }
  ~PageLife() {
    forget_word();
    g_object_unref(content);
  }
};

PageLife* life_of(WebKitWebView* view) {
  return static_cast<PageLife*>(g_object_get_data(G_OBJECT(view), kLifeMark));
}

const char* reason_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "passed its memory limit";
    // Any other termination reason reads "was ended".
    default:
      return "was ended";
  }
}

// The next document of the view, and it alone, is told why it came (removed once it commits).
void load_with_word(WebKitWebView* view, PageLife* life, const char* reason, bool sessions) {
  // The word of an earlier end is dropped first, so only one such script is ever added.
  life->forget_word();
  static const gchar* const allow[] = {"app://localhost/*", nullptr};
  life->word = webkit_user_script_new(page_ended_script(reason, sessions).c_str(),
                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(life->content, life->word);
  // With sessions, the Sessions page is loaded in place of the route that was shown.
  if (sessions) return webkit_web_view_load_uri(view, kSessionsPage);
  // The view's reload keeps the back-forward item, and with it the history entry's state (the
  // editor's flow).
  webkit_web_view_reload(view);
}

constexpr LosingQuestion kQuestion{
    "The page keeps stopping unexpectedly",
    "It stopped three times, each soon after it was loaded again. Reload it once more, or quit?",
    "_Reload", "_Quit"};

void ask_reload_or_quit(WebKitWebView* view, const char* reason) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Without a window there is no one to ask, so nothing is loaded and the view stays ended.
  if (!GTK_IS_WINDOW(window)) return;
  const GWeak<WebKitWebView> weak(view);
  // `reason` points at one of reason_of's literals, so it outlives the question; the view is held
  // weakly, and an answer after it has gone does nothing.
  ask_before_losing(GTK_WINDOW(window), kQuestion, [weak, reason](bool quit) {
    const GOwned<WebKitWebView> alive = weak.get();
    if (!alive) return;
    if (quit) {
      std::printf("Quitting, as asked after the page's process ended again\n");
      std::fflush(stdout);
      return gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(alive.get())));
    }
    // Reloading after the third end loads the Sessions page, as after the second.
    if (PageLife* life = life_of(alive.get())) load_with_word(alive.get(), life, reason, true);
  });
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason why, gpointer data) {
  auto* life = static_cast<PageLife*>(data);
  // This is set before anything is loaded, so the navigation started below is not held for a hook
  // that the ended page cannot run.
  life->ended = true;
  const char* reason = reason_of(why);
  const PageEndStep step = life->ends.ended(PageEnds::Clock::now());
  // Tests read these lines on standard output.
  switch (step) {
    case PageEndStep::reload:
      std::printf("The page's process ended (%s); loading the application again\n", reason);
      break;
    case PageEndStep::sessions:
      std::printf(
          "The page's process ended (%s) again soon after it was loaded again; loading the "
          "Sessions page\n",
          reason);
      break;
    case PageEndStep::ask:
      std::printf(
          "The page's process ended (%s) a third time soon after it was loaded again; asking "
          "whether to reload or quit\n",
          reason);
      break;
  }
  // Flushed at once, so a test reading the output sees the line before the load starts.
  std::fflush(stdout);
  // When asking, nothing is loaded until the person answers.
  if (step == PageEndStep::ask) return ask_reload_or_quit(view, reason);
  load_with_word(view, life, reason, step == PageEndStep::sessions);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* life = static_cast<PageLife*>(data);
  // The word has been injected into the document now committed; a later one goes without it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    life->ended = false;
    life->forget_word();
  }
  // PageEnds takes the time of each finished load, which it weighs against the time of a later
  // end.
  if (event == WEBKIT_LOAD_FINISHED) life->ends.loaded(PageEnds::Clock::now());
}

}  // namespace

void bring_back_on_end(WebKitWebView* view, WebKitUserContentManager* content) {
  auto* life = new PageLife(content);
  // The view owns the PageLife, which is deleted when the view is finalized; the signal handlers
  // below get the same pointer.
  g_object_set_data_full(G_OBJECT(view), kLifeMark, life,
                         [](gpointer p) { delete static_cast<PageLife*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), life);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), life);
}

// A view never given to bring_back_on_end reports false.
bool page_ended(WebKitWebView* view) {
  const PageLife* life = life_of(view);
  return life && life->ended;
}

}  // namespace host::gtk
