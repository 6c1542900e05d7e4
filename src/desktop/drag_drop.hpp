// Files dragged over and dropped onto a web view. The web view's own handling of a file
// drop is to navigate to the file, which would replace the application's page and its
// bridge; so a drag that carries files is taken from it and reported to the page as the
// shell's four drag events instead, and the dropped files are handed to the host (which
// lets them into the asset scope). A drag that carries no files (text, say) is left to the
// web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::desktop {

struct DropTargetHooks {
  // One of the drag events with its payload, for the page of this web view only.
  std::function<void(std::string_view event, const nlohmann::json& payload)> send;
  // The local files of a drop, before its drop event is sent.
  std::function<void(const std::vector<std::filesystem::path>& paths)> dropped;
};

// Handles the drags of one web view for as long as both live.
class DropTarget {
 public:
  DropTarget(WebKitWebView* web_view, DropTargetHooks hooks);
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;
  ~DropTarget();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexorant::desktop
