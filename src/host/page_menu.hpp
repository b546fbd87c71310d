#pragma once
// The web view's own context menu, cut down to what an application's window offers: the editing
// items of a text field or a selection, never page navigation (Back, Forward, Stop, Reload) nor
// anything else of a browser's.

#include <cstddef>
#include <vector>

namespace host {

// An item of the view's menu, as far as the window tells them apart.
enum class MenuItem {
  separator,
  cut,
  copy,
  paste,
  paste_as_plain_text,
  delete_text,
  select_all,
  other,  // navigation, links, images, media, input methods, spelling, inspector, the page's own
};

// The positions of the items the window shows, in their order. A separator stays only between
// two kept items, one for each run. Empty: no menu is shown at all.
std::vector<std::size_t> kept_menu_items(const std::vector<MenuItem>& items);

}  // namespace host
