// What the page in the main window may load and reach: the content security policies sent
// with it, the folders it may read through the asset protocol, and the shell's remaining
// security switches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::config {

struct AssetProtocolConfig {
  bool enable = true;
  // Patterns; a leading $FONT, $HOME, $DATA or $LOCALDATA is a folder the shell resolves
  // on the running system, and "**" matches any depth below.
  std::vector<std::filesystem::path> allow;
  std::vector<std::filesystem::path> deny;
  bool operator==(const AssetProtocolConfig&) const = default;
};

// How the page's command calls reach the shell: straight to its handler, or through an
// isolation frame.
enum class IpcPattern { brownfield, isolation };

// No extra response headers are set.
struct SecurityConfig {
  // Sent with every page served from the embedded files.
  std::string csp;
  // Applies while the page comes from the development server.
  std::string dev_csp;
  bool freeze_prototype = false;
  // When off, the shell adds the hashes and nonces of inline scripts and styles of the
  // pages it serves (and of the scripts it injects) to the script and style directives.
  bool disable_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  IpcPattern pattern = IpcPattern::brownfield;
  std::vector<std::string> capabilities;
  bool operator==(const SecurityConfig&) const = default;
};

// The production policy: its connect-src admits `update_origin` beside the page's own
// origin and the IPC protocol.
std::string content_security_policy(std::string_view update_origin);

// The development policy: no update origin, but any http, https and websocket connection,
// and workers from any http or https address.
std::string development_content_security_policy();

// The 16 folders of system and user fonts, in order.
std::vector<std::filesystem::path> asset_scope();

SecurityConfig security_config(std::string_view update_origin, std::vector<std::string> capabilities);

}  // namespace vexorant::config
