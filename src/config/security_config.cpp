// The two policy texts and the asset scope.
#include "config/security_config.hpp"

#include <array>

namespace vexorant::config {

namespace {

using Directives = std::array<std::string, 12>;

// The policy's directives in order; connect-src is completed per policy.
Directives base_directives() {
  // The order is part of the contract: kWorkerSrc and kConnectSrc index into this list, so adding
  // or moving a directive ahead of them means changing those constants too. The entries carry no
  // semicolon because callers append further sources to the end of a directive before policy_text
  // closes it.
  return {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "worker-src 'self' blob:",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:",
      "font-src 'self' data: asset: http://asset.localhost https://asset.localhost",
      "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost",
      "media-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:",
      "object-src 'none'",
      "base-uri 'self'",
      "form-action 'self'",
      "frame-ancestors 'none'",
  };
}

constexpr std::size_t kWorkerSrc = 2;
// Counted from zero, so this is the seventh entry. A wrong index still compiles and would add the
// sources to another directive.
constexpr std::size_t kConnectSrc = 6;

// Each directive followed by a semicolon, separated by one blank.
std::string policy_text(const Directives& directives) {
  std::string text;
  for (const std::string& directive : directives) {
    // The blank goes in before each directive except the first, so the text ends in a semicolon
    // with no blank after it.
    if (!text.empty()) text.push_back(' ');
    text.append(directive).push_back(';');
  }
  return text;
}

}  // namespace

std::string content_security_policy(std::string_view update_origin) {
  Directives directives = base_directives();
  // The blank keeps the origin apart from the last source already listed. The origin is inserted
  // verbatim, so it has to be a valid source expression; a semicolon inside it would end
  // connect-src early.
  directives[kConnectSrc].append(" ").append(update_origin);
  return policy_text(directives);
}

std::string development_content_security_policy() {
  Directives directives = base_directives();
  // Only worker-src and connect-src differ from the shared base; the other ten directives read the
  // same as in production.
  directives[kWorkerSrc].append(" http: https:");
  directives[kConnectSrc].append(" http: https: ws: wss:");
  return policy_text(directives);
}

std::vector<std::filesystem::path> asset_scope() {
  // Font folders of several platforms stand together, with no check of the build target.
  constexpr std::string_view patterns[] = {
      "$FONT/**",
      "/System/Library/Fonts/**",
      "/System/Library/AssetsV2/**",
      "/Library/Fonts/**",
      "/Network/Library/Fonts/**",
      "$HOME/Library/Fonts/**",
      "/usr/share/fonts/**",
      "/usr/local/share/fonts/**",
      "$HOME/.fonts/**",
      "$HOME/.local/share/fonts/**",
      "$DATA/fonts/**",
      "/run/host/fonts/**",
      "/run/host/local-fonts/**",
      "/run/host/user-fonts/**",
      "C:/Windows/Fonts/**",
      "$LOCALDATA/Microsoft/Windows/Fonts/**",
  };
  return {std::begin(patterns), std::end(patterns)};
}

// The origin reaches only the production policy. The capability names are taken by value and moved
// into the result.
SecurityConfig security_config(std::string_view update_origin, std::vector<std::string> capabilities) {
  return SecurityConfig{
      .csp = content_security_policy(update_origin),
      .dev_csp = development_content_security_policy(),
      .freeze_prototype = false,
      .disable_csp_modification = false,
      .asset_protocol = {.enable = true, .allow = asset_scope(), .deny = {}},
      .pattern = IpcPattern::brownfield,
      .capabilities = std::move(capabilities),
  };
}

}  // namespace vexorant::config
