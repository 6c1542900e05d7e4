// The page scripts of the window probes, which run in the program's own pages and report
// to the probe that loaded them. Every one starts the same way: it does nothing on a page
// from elsewhere, names the page client `V`, and has `report` (a message to the probe),
// `settle` (a call's outcome as {ok, value} or {ok, error}) and `sleep`.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::test_support {

// `body` as the rest of an async function that runs at once after that start.
inline std::string probe_page_script(std::string_view body) {
  constexpr std::string_view kStart = R"JS(
(async () => {
  if (location.protocol !== "vexorant:") return;
  const V = window.__VEXORANT__;
  const report = (message) => window.webkit.messageHandlers.vexorantProbe.postMessage(JSON.stringify(message));
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
)JS";
  return std::string(kStart) + std::string(body) + "})();\n";
}

}  // namespace vexorant::test_support
