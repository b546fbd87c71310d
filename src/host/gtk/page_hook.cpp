#include "host/gtk/page_hook.hpp"

#include <cstdio>
#include <memory>
#include <utility>

namespace host::gtk {

namespace {

// Only the answer `false` means anything to the host; whatever else the hook resolves to is not
// carried back, and its failure is the page's own (it is logged, and counts as settled).
constexpr char kCloseHook[] = R"JS(
const hook = window.__HOST_BEFORE_CLOSE__;
if (typeof hook !== 'function') return null;
return Promise.resolve().then(() => hook()).then((answer) => (answer === false ? false : null));
)JS";

struct HookWait {
  std::function<void(HookAnswer)> go;
  const char* late;
  guint timer = 0;
};

void settle(HookWait* wait, HookAnswer answer) {
  if (auto go = std::exchange(wait->go, nullptr)) go(answer);
}

// The hook's answer always comes, also after the window went; it frees the wait.
void on_hook_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HookWait> wait(static_cast<HookWait*>(data));
  GError* error = nullptr;
  HookAnswer answer = HookAnswer::settled;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    if (jsc_value_is_boolean(value) && !jsc_value_to_boolean(value)) answer = HookAnswer::owed;
    g_object_unref(value);
  }
  if (error) {
    std::fprintf(stderr, "The page's close hook failed: %s\n", error->message);
    g_error_free(error);
  }
  if (wait->go) {
    g_source_remove(wait->timer);
    if (answer == HookAnswer::owed)
      std::fprintf(stderr, "The page's close hook answered that a write is still owed; %s\n",
                   wait->late);
    settle(wait.get(), answer);
  }
}

gboolean on_hook_late(gpointer data) {
  auto* wait = static_cast<HookWait*>(data);
  std::fprintf(stderr, "The page's close hook did not finish in %u s; %s\n", kCloseHookSeconds,
               wait->late);
  settle(wait, HookAnswer::late);
  return G_SOURCE_REMOVE;
}

}  // namespace

void after_page_hook(WebKitWebView* view, const char* late, std::function<void(HookAnswer)> go) {
  auto* wait = new HookWait{std::move(go), late};
  wait->timer = g_timeout_add_seconds(kCloseHookSeconds, &on_hook_late, wait);
  webkit_web_view_call_async_javascript_function(view, kCloseHook, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_hook_done, wait);
}

}  // namespace host::gtk
