#include "host/page_menu.hpp"

namespace host {

namespace {

bool editing(MenuItem item) { return item != MenuItem::separator && item != MenuItem::other; }

}  // namespace

std::vector<std::size_t> kept_menu_items(const std::vector<MenuItem>& items) {
  std::vector<std::size_t> kept;
  bool separated = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItem::separator) {
      separated = !kept.empty();
      continue;
    }
    if (!editing(items[i])) continue;
    // The separator nearest before this item stands for the whole run between two kept items.
    if (separated) {
      for (std::size_t j = i; j-- > kept.back();)
        if (items[j] == MenuItem::separator) {
          kept.push_back(j);
          break;
        }
      separated = false;
    }
    kept.push_back(i);
  }
  return kept;
}

}  // namespace host
