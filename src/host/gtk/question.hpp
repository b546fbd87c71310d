#pragma once
// The question asked before the page's unsaved changes would be lost: keeping them is the
// default answer, and dismissing the question (Escape) keeps them too.

#include <gtk/gtk.h>

#include <functional>

namespace host::gtk {

struct LosingQuestion {
  const char* text;
  const char* detail;
  const char* keep;  // the button's label, with its mnemonic
  const char* lose;
};

// Shows the question modal to `parent`, titled like it, and calls `answered` once with whether
// the person chose to lose the changes; not at all when `parent` goes first.
void ask_before_losing(GtkWindow* parent, const LosingQuestion& question,
                       std::function<void(bool lose)> answered);

}  // namespace host::gtk
