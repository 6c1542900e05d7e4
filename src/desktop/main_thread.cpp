// Main-thread posting through the default GLib context.
#include "desktop/main_thread.hpp"

#include <glib.h>

namespace vexorant::desktop {

// Moves the work to the heap and hands it to the default GLib context, which runs it once and
// frees it through the destroy callback. When the calling thread already owns that context, GLib
// runs the work before this call returns.
void post_to_main(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vexorant::desktop
