// A drag with files: the first motion asks for the file list and, once it has come, sends
// "drag-enter"; later motions send "drag-over"; a drop sends "drag-drop" and ends the drag
// as done, so the web view never sees it. GTK emits "drag-leave" just before "drag-drop"
// as well as when the pointer really leaves, so a leave is only sent from an idle call,
// after a drop that follows it in the same dispatch has had its chance to claim the drag.
#include "desktop/drag_drop.hpp"

#include <string>

#include "config/capabilities.hpp"

namespace vexorant::desktop {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriListTarget); }

bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

// The local files of a URI list; other URIs (a web link, say) name no file.
std::vector<std::filesystem::path> local_files(GtkSelectionData* data) {
  std::vector<std::filesystem::path> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

nlohmann::json path_list(const std::vector<std::filesystem::path>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& path : paths) list.push_back(path.string());
  return list;
}

}  // namespace

struct DropTarget::State {
  WebKitWebView* web_view = nullptr;
  DropTargetHooks hooks;
  std::vector<gulong> handlers;

  // The drag in progress over this web view, if it carries files.
  bool inside = false;
  bool entered = false;   // "drag-enter" sent: the file list has come
  bool dropping = false;  // the drop came before the file list
  guint leave_check = 0;
  std::vector<std::filesystem::path> paths;
  int x = 0;
  int y = 0;

  nlohmann::json payload(bool with_position) const {
    nlohmann::json out{{"paths", path_list(paths)}};
    if (with_position) out["position"] = {{"x", x}, {"y", y}};
    return out;
  }

  void send(std::size_t which, const nlohmann::json& payload) const {
    if (hooks.send) hooks.send(config::kDragEvents[which], payload);
  }

  void reset() {
    inside = false;
    entered = false;
    dropping = false;
    paths.clear();
  }

  void finish_drop(GdkDragContext* context, guint time) {
    if (hooks.dropped) hooks.dropped(paths);
    send(2, payload(true));
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset();
  }

  void cancel_leave_check() {
    if (leave_check != 0) {
      g_source_remove(leave_check);
      leave_check = 0;
    }
  }

  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (!self.inside && !offers_files(context)) return FALSE;  // not ours: the web view's own drag
    self.cancel_leave_check();
    self.x = x;
    self.y = y;
    if (!self.inside) {
      self.inside = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (self.entered) {
      self.send(1, self.payload(true));
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (!self.inside) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (!self.entered) {
      self.paths = local_files(selection);
      self.entered = true;
      self.send(0, self.payload(true));
    }
    if (self.dropping) self.finish_drop(context, time);
  }

  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (!self.inside) return FALSE;
    self.cancel_leave_check();
    self.x = x;
    self.y = y;
    if (self.entered) {
      self.finish_drop(context, time);
    } else {
      self.dropping = true;  // the file list is on its way; the drop ends when it comes
    }
    return TRUE;
  }

  static void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (!self.inside) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (self.dropping) return;
    self.cancel_leave_check();
    self.leave_check = g_idle_add(
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<State*>(data);
          self.leave_check = 0;
          if (self.inside && !self.dropping) {
            if (self.entered) self.send(3, self.payload(false));
            self.reset();
          }
          return G_SOURCE_REMOVE;
        },
        &self);
  }
};

DropTarget::DropTarget(WebKitWebView* web_view, DropTargetHooks hooks) : state_(std::make_unique<State>()) {
  state_->web_view = web_view;
  state_->hooks = std::move(hooks);
  State* state = state_.get();
  // Connected ahead of the web view's own handlers, which run last, so that a drag with
  // files stops here.
  state_->handlers = {
      g_signal_connect(web_view, "drag-motion", G_CALLBACK(&State::on_motion), state),
      g_signal_connect(web_view, "drag-data-received", G_CALLBACK(&State::on_data), state),
      g_signal_connect(web_view, "drag-drop", G_CALLBACK(&State::on_drop), state),
      g_signal_connect(web_view, "drag-leave", G_CALLBACK(&State::on_leave), state),
  };
  g_object_add_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&state_->web_view));
}

DropTarget::~DropTarget() {
  state_->cancel_leave_check();
  if (state_->web_view != nullptr) {
    for (const gulong handler : state_->handlers) g_signal_handler_disconnect(state_->web_view, handler);
    g_object_remove_weak_pointer(G_OBJECT(state_->web_view), reinterpret_cast<gpointer*>(&state_->web_view));
  }
}

}  // namespace vexorant::desktop
