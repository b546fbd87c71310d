// What is left of the web view's context menu in the application's window.

#include "host/page_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::MenuItem;
using enum host::MenuItem;

// Each case lists the menu's items by kind and expects the indices of those kept. Editing items
// stay and every other item goes. A separator survives only between two kept items, only one per
// run, and never at either end.
TEST(PageMenu, KeepsEditingAndDropsTheBrowsersItems) {
  struct Case {
    const char* what;
    std::vector<MenuItem> items;
    std::vector<std::size_t> want;
  };
  // In {copy, separator, other, separator, select_all}, only index 3 is kept from the run between
  // copy and select_all, giving {0, 3, 4}. The trailing separator after select_all in the
  // text-field case goes the same way.
  const Case cases[] = {
      {"the page's background: Back, Forward, Stop, Reload", {other, other, other, other}, {}},
      {"an empty menu", {}, {}},
      {"selected text keeps Copy, not navigation",
       {copy, separator, other, other, other, other},
       {0}},
      {"a text field keeps its editing items",
       {cut, copy, paste, delete_text, separator, select_all, separator, other, other},
       {0, 1, 2, 3, 4, 5}},
      {"paste as plain text stays with paste", {paste, paste_as_plain_text}, {0, 1}},
      {"spelling before the editing items goes, with its separator",
       {other, other, separator, cut, copy, paste},
       {3, 4, 5}},
      {"a run of separators between kept items leaves one",
       {copy, separator, other, separator, select_all},
       {0, 3, 4}},
      {"separators at either end go", {separator, copy, separator}, {1}},
      {"only separators", {separator, separator}, {}},
      {"a link's and an image's items go", {other, other, separator, other, copy}, {4}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::kept_menu_items(c.items), c.want) << c.what;
}

}  // namespace
