// The window record, the page's security settings, and the build, bundle and updater
// settings, value by value.
#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "config/capabilities.hpp"
#include "config/security_config.hpp"
#include "config/updater_settings.hpp"
#include "config/window_config.hpp"
#include "http/base_url.hpp"
#include "http/url.hpp"
#include "utils/base64.hpp"

namespace vexorant::config {
namespace {

// Calls the configuration functions and compares what they return with literals written out here,
// so changing a setting means changing its literal too. The window record is checked in its
// serialised form, as ordered JSON, while the security, build and bundle settings are checked on
// the fields of their structs. The update origin is fetched first and passed into the security
// settings, where it has to turn up in a policy. The updater test ties the manifest address to the
// HTTP layer's host, and the last test takes the public key apart. Results that can fail are
// asserted before they are dereferenced.
TEST(MainWindowTest, HasEveryMemberUnderItsKeyInOrder) {
  // Key and JSON value of each of the window's members, in order.
  const std::pair<std::string, std::string> expected[] = {
      {"label", R"("main")"},
      {"create", "true"},
      {"url", R"("index.html")"},
      {"userAgent", "null"},
      {"dragDropEnabled", "true"},
      {"center", "false"},
      {"x", "null"},
      {"y", "null"},
      {"width", "1200.0"},
      {"height", "800.0"},
      {"minWidth", "1024.0"},
      {"minHeight", "768.0"},
      {"maxWidth", "null"},
      {"maxHeight", "null"},
      {"preventOverflow", "null"},
      {"resizable", "true"},
      {"maximizable", "true"},
      {"minimizable", "true"},
      {"closable", "true"},
      {"title", R"("Vexorant")"},
      {"fullscreen", "false"},
      {"focus", "true"},
      {"focusable", "true"},
      {"transparent", "false"},
      {"maximized", "false"},
      {"visible", "false"},
      {"decorations", "true"},
      {"alwaysOnBottom", "false"},
      {"alwaysOnTop", "false"},
      {"visibleOnAllWorkspaces", "false"},
      {"contentProtected", "false"},
      {"skipTaskbar", "false"},
      {"windowClassname", "null"},
      {"theme", "null"},
      {"titleBarStyle", R"("overlay")"},
      {"trafficLightPosition", R"({"x":5.0,"y":13.0})"},
      {"hiddenTitle", "true"},
      {"acceptFirstMouse", "false"},
      {"tabbingIdentifier", "null"},
      {"additionalBrowserArgs", "null"},
      {"shadow", "true"},
      {"windowEffects", "null"},
      {"incognito", "false"},
      {"parent", "null"},
      {"proxyUrl", "null"},
      {"zoomHotkeysEnabled", "false"},
      {"browserExtensionsEnabled", "false"},
      {"useHttpsScheme", "false"},
      {"devtools", "null"},
      {"backgroundColor", "null"},
      {"backgroundThrottling", "null"},
      {"javascriptDisabled", "false"},
      {"allowLinkPreview", "true"},
      {"disableInputAccessoryView", "false"},
      {"dataDirectory", "null"},
      {"dataStoreIdentifier", "null"},
      {"scrollBarStyle", R"("default")"},
  };
  const WindowConfig window = main_window_config();
  const nlohmann::ordered_json json = window_config_json(window);
  // Both counts are fatal checks because the loop below indexes `expected` without a bound of its
  // own: a 58th member in the JSON would read past the end of the array.
  ASSERT_EQ(json.size(), 57u);
  ASSERT_EQ(std::size(expected), 57u);
  std::size_t i = 0;
  // An ordered_json iterates in insertion order, so comparing position by position checks the
  // order of the keys as well as their names.
  for (const auto& [key, value] : json.items()) {
    EXPECT_EQ(key, expected[i].first) << "member " << i;
    // Comparing the dumped text also pins the number format and the type: 1200.0 is not the same
    // as 1200, and a string keeps its quotes.
    EXPECT_EQ(value.dump(), expected[i].second) << key;
    ++i;
  }
  // The JSON holds only the text "index.html", so the kind of address has to be checked on the
  // struct itself.
  EXPECT_EQ(window.url.kind, WindowUrl::Kind::app);
}

// Starts from the real window and fills in members that are null or at their default there, so
// that the non-null form of each is seen at least once.
TEST(MainWindowTest, OptionalMembersWriteTheirValuesWhenSet) {
  WindowConfig window = main_window_config();
  window.prevent_overflow = LogicalSize{.width = 8, .height = 4};
  window.theme = WindowTheme::dark;
  window.background_color = Rgba{.r = 1, .g = 2, .b = 3, .a = 255};
  window.background_throttling = BackgroundThrottling::suspend;
  window.scroll_bar_style = ScrollBarStyle::fluent_overlay;
  window.data_directory = std::filesystem::path("/tmp/web");
  const nlohmann::ordered_json json = window_config_json(window);
  // The whole numbers 8 and 4 come out as 8.0 and 4.0, and width stays ahead of height. A
  // comparison of JSON values instead of text would miss both.
  EXPECT_EQ(json["preventOverflow"].dump(), R"({"width":8.0,"height":4.0})");
  EXPECT_EQ(json["theme"], "dark");
  EXPECT_EQ(json["backgroundColor"].dump(), "[1,2,3,255]");
  EXPECT_EQ(json["backgroundThrottling"], "suspend");
  EXPECT_EQ(json["scrollBarStyle"], "fluentOverlay");
  EXPECT_EQ(json["dataDirectory"], "/tmp/web");
}

// The pieces join into one string that is compared exactly, so the space at the end of each piece,
// the order of the directives and the final semicolon all count. The update origin appears in
// connect-src.
constexpr std::string_view kProductionPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:; "
    "font-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost https://download.vexorant.app; "
    "media-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none';";

// Differs from the production policy in two directives. worker-src also takes http: and https:,
// and connect-src has http:, https:, ws: and wss: in place of the update origin.
constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob: http: https:; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:; "
    "font-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost http: https: ws: wss:; "
    "media-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost http: https:; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none';";

TEST(SecurityConfigTest, PoliciesScopeAndSwitches) {
  const auto origin = update_origin();
  ASSERT_TRUE(origin) << origin.error();
  EXPECT_EQ(*origin, "https://download.vexorant.app");
  // The origin checked above is handed in here and comes back inside connect-src of the production
  // policy. The capability names are taken from the capabilities themselves, so renaming one shows
  // up in the list below.
  const SecurityConfig security = security_config(*origin, capability_names(application_capabilities()));
  EXPECT_EQ(security.csp, kProductionPolicy);
  EXPECT_EQ(security.dev_csp, kDevelopmentPolicy);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.disable_csp_modification);
  EXPECT_EQ(security.pattern, IpcPattern::brownfield);
  EXPECT_EQ(security.capabilities, (std::vector<std::string>{"default", "main-capability"}));
  EXPECT_TRUE(security.asset_protocol.enable);
  EXPECT_TRUE(security.asset_protocol.deny.empty());
  const std::vector<std::filesystem::path> scope = {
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
  // Compares the entries in order, with names such as $HOME still unexpanded.
  EXPECT_EQ(security.asset_protocol.allow, scope);
}

TEST(BuildSettingsTest, BuildAndBundleSections) {
  const auto build = build_config();
  ASSERT_TRUE(build) << build.error();
  // The port is visible only in the full text; the checks of the single parts below do not cover
  // it.
  EXPECT_EQ(build->dev_url.text, "http://localhost:1520/");
  EXPECT_EQ(build->dev_url.scheme, "http");
  EXPECT_EQ(build->dev_url.host, "localhost");
  EXPECT_EQ(build->dev_url.path, "/");
  EXPECT_EQ(build->frontend_dist, std::filesystem::path("../dist"));
  EXPECT_TRUE(build->additional_watch_folders.empty());
  EXPECT_FALSE(build->remove_unused_commands);

  const BundleConfig bundle = bundle_config();
  EXPECT_TRUE(bundle.active);
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(bundle.license_file, std::filesystem::path("legal/EULA.en.txt"));
  EXPECT_EQ(bundle.external_bin, (std::vector<std::filesystem::path>{"binaries/ffmpeg", "binaries/ffprobe"}));
  EXPECT_FALSE(bundle.use_local_tools_dir);
}

TEST(UpdaterSettingsTest, PluginConfigHasTheEndpointAndKeyInOrder) {
  const PluginConfig plugins = plugin_config();
  // Exactly one entry, so another plugin's settings cannot slip in unnoticed.
  ASSERT_EQ(plugins.size(), 1u);
  // The key is spliced in from its constant, which works because base64 text has no character that
  // JSON would escape.
  EXPECT_EQ(plugins.at("updater").dump(),
            R"({"endpoints":["https://download.vexorant.app/release/latest.json"],"pubkey":")" +
                std::string(kUpdatePublicKey) + R"("})");
  // The HTTP layer's default release-manifest address is the same one.
  const auto parts = http::parse_url(kReleaseManifestUrl);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  // The expected host comes from the HTTP layer and not from a literal, so changing one of the two
  // alone fails here.
  EXPECT_EQ(parts->host, http::service_host(http::Service::Update));
  EXPECT_EQ(parts->path, "/release/latest.json");
}

// The sizes follow from each other. 152 base64 characters without padding give 152 / 4 * 3 = 114
// bytes, which are two lines of 56 characters, each with its newline. The second line is base64
// again and gives 56 / 4 * 3 = 42 bytes: 2 for "Ed", 8 for the identifier and 32 more.
TEST(UpdaterSettingsTest, VerificationKeyHasItsTwoLineForm) {
  ASSERT_EQ(kUpdatePublicKey.size(), 152u);
  const auto text = utils::decode_base64(kUpdatePublicKey);
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(text->size(), 114u);
  const std::size_t first_end = text->find('\n');
  ASSERT_EQ(first_end, 56u);
  ASSERT_EQ(text->back(), '\n');
  const std::string comment = text->substr(0, 56);
  // Index 56 is the first newline, so the key line covers 57 to 112 and leaves out the last
  // newline at 113.
  const std::string key_line = text->substr(57, 56);
  const auto key = utils::decode_base64(key_line);
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The comment ends with the key identifier, byte by byte in upper-case hexadecimal.
  std::string identifier_hex;
  // The bytes are read as unsigned char because a negative char would give a negative index into
  // `digits`. A byte 0xAF becomes 'A' from its high half, then 'F' from its low half.
  for (unsigned char byte : key->substr(2, 8)) {
    constexpr char digits[] = "0123456789ABCDEF";
    identifier_hex += digits[byte >> 4];
    identifier_hex += digits[byte & 0x0F];
  }
  EXPECT_TRUE(comment.ends_with(identifier_hex)) << comment;
}

}  // namespace
}  // namespace vexorant::config
