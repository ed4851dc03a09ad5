#pragma once

#include <memory>

#include <glib-object.h>

namespace tessellar::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One owned reference of a GObject, dropped with the pointer.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns, such as the result of a `_new` function:
//   auto menu = adopt_gobject(g_menu_new());
template <class T>
GObjectPtr<T> adopt_gobject(T* object) {
  return GObjectPtr<T>(object);
}

}  // namespace tessellar::shell::gtk
