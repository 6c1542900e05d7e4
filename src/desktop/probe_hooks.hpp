// Observation points for the window test and the start-up measurement. The program never
// sets them: only the test harness's own executable passes them to the host, so nothing
// here is reachable from the shipped program's command line, environment or page.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace vexorant::desktop {

struct ProbeWindow {
  std::string label;
  // The page address; with `html` set, the text is loaded as a page with this address.
  std::string url;
  std::string html;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ProbeHooks {
  // Further windows, opened beside "main" when the loop is ready.
  std::vector<ProbeWindow> extra_windows;
  // A script run in each window's page after it has loaded, by window label.
  std::function<std::string(std::string_view label)> user_script;
  // Messages the probe script posts to "window.webkit.messageHandlers.vexorantProbe".
  std::function<void(std::string_view label, const std::string& message)> on_message;
  // Every answer of the page and asset protocols.
  std::function<void(std::string_view uri, int status, const HeaderList& headers)> on_response;
  // The application, once setup has run; the probe may emit events through it.
  std::function<void(const shell::AppHandle& app)> on_started;
  // The first command call answered to a page.
  std::function<void()> on_first_answer;
  // Run on the asset worker between the scope check of a path and its open.
  std::function<void(const std::filesystem::path& path)> after_asset_check;
  // A navigation of the application's page to another origin that the host refused.
  std::function<void(std::string_view label, const std::string& uri)> on_refused_navigation;
};

}  // namespace vexorant::desktop
