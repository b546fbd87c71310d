/*
 * Trims the web view's context menu. Each item is classified into a MenuItem kind, kept_menu_items
 * picks the indices to keep, and every other item is removed. When nothing is kept, the menu is
 * suppressed.
 */
#include "host/gtk/context_menu.hpp"

#include <algorithm>
#include <vector>

#include "host/page_menu.hpp"

namespace host::gtk {

namespace {

MenuItem kind_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuItem::separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return MenuItem::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return MenuItem::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return MenuItem::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return MenuItem::paste_as_plain_text;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuItem::delete_text;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return MenuItem::select_all;
    default:
      return MenuItem::other;
  }
}

}  // namespace

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuItem> kinds;
  for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(link->data));
    kinds.push_back(kind_of(items.back()));
  }
  const std::vector<std::size_t> kept = kept_menu_items(kinds);
  // Returning TRUE tells WebKit the signal was handled, so no menu is shown at all.
  if (kept.empty()) return TRUE;
  // Indices run from the last down to zero. binary_search requires kept to be sorted ascending,
  // which kept_menu_items must keep.
  for (std::size_t i = items.size(); i-- > 0;)
    if (!std::binary_search(kept.begin(), kept.end(), i))
      webkit_context_menu_remove(menu, items[i]);
  return FALSE;
}

}  // namespace host::gtk
