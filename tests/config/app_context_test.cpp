// The compiled application context and its dedicated build thread.
#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "config/command_access.hpp"
#include "config/semantic_version.hpp"

namespace vexorant::config {
namespace {

// Checks version ordering, the contents of the generated application context, and the helper that
// runs a context build on its own thread. The context tests call generate_app_context() directly
// and compare its parts with literals or with the functions that supply them; the thread tests
// pass a callable to build_on_context_thread() and look at what comes back. v() is for well-formed
// text only, since it takes the parsed value without checking.
SemanticVersion v(std::string_view text) { return SemanticVersion::parse(text).value(); }

TEST(SemanticVersionTest, OrdersByPrecedence) {
  // Each version is older than the next.
  const char* ascending[] = {"0.8.9",         "0.8.10-alpha",   "0.8.10-alpha.1", "0.8.10-alpha.beta",
                             "0.8.10-beta.2", "0.8.10-beta.11", "0.8.10-rc.1",    "0.8.10",
                             "0.8.11",        "0.9.0",          "1.0.0"};
  // Compares neighbours only, ten pairs from eleven entries. The list covers numeric order (0.8.9
  // before 0.8.10, beta.2 before beta.11) and a release coming after its own pre-releases.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(v("0.8.10+build.5"), v("0.8.10"));
}

TEST(SemanticVersionTest, RefusesMalformedText) {
  for (const char* bad : {"", "0.8", "0.8.10.1", "v0.8.10", "00.8.10", "0.8.x", "0.8.10-", "0.8.10-01", "0.8.10+"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
}

TEST(AppContextTest, CarriesTheApplicationsIdentity) {
  const auto context = generate_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_FALSE(context->schema);
  EXPECT_EQ(context->product_name, "Vexorant");
  EXPECT_FALSE(context->main_binary_name);
  EXPECT_EQ(context->version, "0.8.10");
  EXPECT_EQ(context->identifier, "app.vexorant.desktop");
  // Shows only that the context carries what main_window_config() returns; the title check after
  // it pins an actual value.
  EXPECT_EQ(context->main_window, main_window_config());
  EXPECT_EQ(context->main_window.title, "Vexorant");
  EXPECT_FALSE(context->app.macos_private_api);
  EXPECT_FALSE(context->app.with_global_api);
  EXPECT_FALSE(context->app.enable_gtk_app_id);
  EXPECT_EQ(context->app.security.capabilities, (std::vector<std::string>{"default", "main-capability"}));
  EXPECT_EQ(context->plugins, plugin_config());

  EXPECT_EQ(context->package.name, "Vexorant");
  EXPECT_EQ(context->package.version, v("0.8.10"));
  // Needed besides the equality check above, because equality ignores build metadata:
  // 0.8.10+build.5 would pass as 0.8.10.
  EXPECT_TRUE(context->package.version.pre_release.empty() && context->package.version.build.empty());
  EXPECT_LT(v("0.8.9"), context->package.version);
  EXPECT_LT(context->package.version, v("0.8.11"));
  EXPECT_LT(context->package.version, v("0.9.0"));
  EXPECT_EQ(context->package.internal_name, "vexorant");
  EXPECT_FALSE(context->package.authors.empty());
  EXPECT_FALSE(context->package.description.empty());

  EXPECT_FALSE(context->app_icon);
  EXPECT_FALSE(context->global_scripts);
  EXPECT_EQ(context->command_access, command_access_list());
  EXPECT_EQ(context->manifests, application_manifests());
}

TEST(AppContextTest, TwoBuildsAreEqualAndShareTheIconPixels) {
  const auto first = generate_app_context();
  const auto second = generate_app_context();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  const WindowIcon& icon = first->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 x 16 pixels of 4 bytes. Fatal, because the checks below index into the buffer.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Equal addresses, not just equal bytes: both contexts refer to one pixel buffer.
  EXPECT_EQ(icon.rgba.data(), second->default_window_icon.rgba.data());
  // Transparent corners around an opaque tile.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha byte of the pixel at row 8, column 8: (8 * 16 + 8) * 4 + 3 = 547.
  EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 0xFF);
}

// Carries the measured size out of the captureless callable; it is read after the build has
// returned.
std::size_t g_seen_stack = 0;

TEST(AppContextTest, BuildsOnAThreadWithAnEightMebibyteStack) {
  const auto context = build_on_context_thread([]() -> std::expected<AppContext, std::string> {
    pthread_attr_t attributes;
    // Reads the attributes of the running thread, where a freshly initialised attribute object
    // would give only defaults. The object filled in here has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &g_seen_stack);
    pthread_attr_destroy(&attributes);
    return generate_app_context();
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_GE(g_seen_stack, 8u * 1024 * 1024);
}

TEST(AppContextTest, AFailedOrThrowingBuildIsReportedNotFatal) {
  const auto failed =
      build_on_context_thread([]() -> std::expected<AppContext, std::string> { return std::unexpected("bad url"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ContextFailure::Kind::build_failed);
  EXPECT_EQ(failed.error().message, "bad url");

  // An exception that escapes a thread's entry function ends the process, so the helper has to
  // catch it there and hand its text back as the failure message.
  const auto thrown = build_on_context_thread(
      []() -> std::expected<AppContext, std::string> { throw std::runtime_error("version did not parse"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message, "version did not parse");
}

}  // namespace
}  // namespace vexorant::config
