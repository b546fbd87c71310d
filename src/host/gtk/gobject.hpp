#pragma once
// Owners of GObject references, for the host's GTK and WebKit handles.

#include <glib-object.h>

#include <memory>

namespace host::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

// A GObject reference that a copyable callback can hold.
class GOwnedShared {
 public:
  explicit GOwnedShared(gpointer object) : object_(object, GObjectUnref{}) {}
  gpointer get() const { return object_.get(); }

 private:
  std::shared_ptr<void> object_;
};

}  // namespace host::gtk
