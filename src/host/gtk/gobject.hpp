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

// A GObject that a copyable callback can hold without keeping it alive.
template <typename T>
class GWeak {
 public:
  explicit GWeak(T* object)
      : ref_(new GWeakRef, [](GWeakRef* ref) {
          g_weak_ref_clear(ref);
          delete ref;
        }) {
    g_weak_ref_init(ref_.get(), object);
  }
  // A reference of the object while it lives; empty once it has gone.
  GOwned<T> get() const { return GOwned<T>(static_cast<T*>(g_weak_ref_get(ref_.get()))); }

 private:
  std::shared_ptr<GWeakRef> ref_;
};

// A GObject reference that a copyable callback can hold.
class GOwnedShared {
 public:
  explicit GOwnedShared(gpointer object) : object_(object, GObjectUnref{}) {}
  gpointer get() const { return object_.get(); }

 private:
  std::shared_ptr<void> object_;
};

}  // namespace host::gtk
