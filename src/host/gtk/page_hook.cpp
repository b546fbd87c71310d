/*
 * Runs the page's close hook through the view's asynchronous script call and races it against a
 * timer, and whichever ends first passes its answer to `go`. Both callbacks share one HookWait on
 * the heap. settle empties `go`, so the answer is given once. Only the script call's callback
 * frees the wait, because that callback always comes; the timer callback never frees it.
 */
#include "host/gtk/page_hook.hpp"

#include <cstdio>
#include <memory>
#include <utility>

namespace host::gtk {

namespace {

// Only the answers `false` and 'kept' mean anything to the host; whatever else the hook resolves
// to is not carried back, and its failure is the page's own (it is logged, and counts as settled).
constexpr char kCloseHook[] = R"JS(
const hook = window.__HOST_BEFORE_CLOSE__;
if (typeof hook !== 'function') return null;
return Promise.resolve()
  .then(() => hook())
  .then((answer) => (answer === false || answer === 'kept' ? answer : null));
)JS";

// The timer callback and the script call's callback share this; a null `go` tells either one that
// the answer was already given.
struct HookWait {
  std::function<void(HookAnswer)> go;
  const char* then;
  const char* then_kept;
  guint timer = 0;
};

// `false` gives owed and the string "kept" gives kept; any other value, such as the `null` of a
// page without the hook, counts as settled.
HookAnswer answer_of(JSCValue* value) {
  if (jsc_value_is_boolean(value) && !jsc_value_to_boolean(value)) return HookAnswer::owed;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    const bool kept = g_strcmp0(text, "kept") == 0;
    g_free(text);
    if (kept) return HookAnswer::kept;
  }
  return HookAnswer::settled;
}

// std::exchange takes `go` and leaves it null, so a later settle (the late timer, then the hook's
// result) calls nothing.
void settle(HookWait* wait, HookAnswer answer) {
  if (auto go = std::exchange(wait->go, nullptr)) go(answer);
}

// The hook's answer always comes, also after the window went; it frees the wait.
void on_hook_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HookWait> wait(static_cast<HookWait*>(data));
  GError* error = nullptr;
  HookAnswer answer = HookAnswer::settled;
  // A call that failed leaves the answer at settled once its error is logged.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    answer = answer_of(value);
    g_object_unref(value);
  }
  if (error) {
    std::fprintf(stderr, "The page's close hook failed: %s\n", error->message);
    g_error_free(error);
  }
  // `go` is only still set when the timer has not fired, so its source is still pending; it is
  // removed because the wait is freed on return.
  if (wait->go) {
    g_source_remove(wait->timer);
    if (answer == HookAnswer::owed)
      std::fprintf(stderr, "The page's close hook answered that a write is still owed; %s\n",
                   wait->then);
    if (answer == HookAnswer::kept)
      std::fprintf(stderr,
                   "The page's close hook answered that a write is still owed and kept for the "
                   "next page; %s\n",
                   wait->then_kept);
    settle(wait.get(), answer);
  }
}

gboolean on_hook_late(gpointer data) {
  auto* wait = static_cast<HookWait*>(data);
  std::fprintf(stderr, "The page's close hook did not finish in %u s; %s\n", kCloseHookSeconds,
               wait->then);
  // The wait stays alive, and on_hook_done frees it when the hook's result comes; that answer is
  // then no longer passed on.
  settle(wait, HookAnswer::late);
  return G_SOURCE_REMOVE;
}

}  // namespace

void after_page_hook(WebKitWebView* view, const char* then, const char* then_kept,
                     std::function<void(HookAnswer)> go) {
  auto* wait = new HookWait{std::move(go), then, then_kept};
  wait->timer = g_timeout_add_seconds(kCloseHookSeconds, &on_hook_late, wait);
  webkit_web_view_call_async_javascript_function(view, kCloseHook, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_hook_done, wait);
}

}  // namespace host::gtk
