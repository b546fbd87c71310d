#include "host/gtk/page_hook.hpp"

#include <cstdio>
#include <memory>
#include <utility>

namespace host::gtk {

namespace {

// The hook's own result is not waited on past its settling, nor is its failure the host's.
constexpr char kCloseHook[] = R"JS(
const hook = window.__HOST_BEFORE_CLOSE__;
if (typeof hook !== 'function') return null;
return Promise.resolve().then(() => hook()).then(() => null);
)JS";

struct HookWait {
  std::function<void()> go;
  const char* late;
  guint timer = 0;
};

void settle(HookWait* wait) {
  if (auto go = std::exchange(wait->go, nullptr)) go();
}

// The hook's answer always comes, also after the window went; it frees the wait.
void on_hook_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HookWait> wait(static_cast<HookWait*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error))
    g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "The page's close hook failed: %s\n", error->message);
    g_error_free(error);
  }
  if (wait->go) {
    g_source_remove(wait->timer);
    settle(wait.get());
  }
}

gboolean on_hook_late(gpointer data) {
  auto* wait = static_cast<HookWait*>(data);
  std::fprintf(stderr, "The page's close hook did not finish in %u s; %s\n", kCloseHookSeconds,
               wait->late);
  settle(wait);
  return G_SOURCE_REMOVE;
}

}  // namespace

void after_page_hook(WebKitWebView* view, const char* late, std::function<void()> go) {
  auto* wait = new HookWait{std::move(go), late};
  wait->timer = g_timeout_add_seconds(kCloseHookSeconds, &on_hook_late, wait);
  webkit_web_view_call_async_javascript_function(view, kCloseHook, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_hook_done, wait);
}

}  // namespace host::gtk
