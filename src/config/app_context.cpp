// Building the application context on its dedicated thread.
#include "config/app_context.hpp"

#include <pthread.h>

#include <exception>

#include "config/capabilities.hpp"
#include "config/command_access.hpp"
#include "config/identity.hpp"

namespace vexorant::config {

namespace {

// Assembles the application context from built-in values and can run such a build on a separate
// thread with a larger stack. The starting thread lends the new one a job record on its own stack,
// blocks until the thread ends and then reads the result from it. Failures travel back as values,
// whether the thread did not start, the build returned an error or it threw.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The result starts as an error with empty text, which the thread overwrites on every path.
struct ContextJob {
  std::expected<AppContext, std::string> (*build)();
  std::expected<AppContext, std::string> result = std::unexpected(std::string());
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "vx-context");
  // An exception leaving a thread's start function would end the process, so each one is turned
  // into an error result here.
  try {
    job->result = job->build();
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> generate_app_context() {
  const std::string identifier(kIdentifier);
  WindowConfig window = main_window_config();

  auto origin = update_origin();
  if (!origin) return std::unexpected(origin.error());
  // The security section needs the update origin, so that is obtained first and its failure ends
  // the build.
  SecurityConfig security = security_config(*origin, capability_names(application_capabilities()));

  auto build = build_config();
  if (!build) return std::unexpected(build.error());
  BundleConfig bundle = bundle_config();
  PluginConfig plugins = plugin_config();

  // The version is kept twice: as text in the configuration record and in parsed form in the
  // package data.
  auto version = SemanticVersion::parse(std::string(kVersion));
  if (!version) return std::unexpected("version: " + version.error());

  auto authority = access_authority();
  if (!authority) return std::unexpected(authority.error());

  return AppContext{
      .schema = std::nullopt,
      .product_name = std::string(kProductName),
      .main_binary_name = std::nullopt,
      .version = std::string(kVersion),
      .identifier = identifier,
      .main_window = std::move(window),
      .app = {.security = std::move(security),
              .macos_private_api = false,
              .with_global_api = false,
              .enable_gtk_app_id = false},
      .build = std::move(*build),
      .bundle = std::move(bundle),
      .plugins = std::move(plugins),
      .package = {.name = std::string(kProductName),
                  .version = std::move(*version),
                  .authors = std::string(kAuthors),
                  .description = std::string(kDescription),
                  .internal_name = std::string(kInternalName)},
      .app_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .manifests = std::move(authority->manifests),
      .command_access = std::move(authority->access),
      .global_scripts = std::nullopt,
  };
}

std::expected<AppContext, ContextFailure> build_on_context_thread(std::expected<AppContext, std::string> (*build)()) {
  const ContextFailure not_started{ContextFailure::Kind::thread_not_started, "unable to create thread with 8MiB stack"};
  ContextJob job{.build = build};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return std::unexpected(not_started);
  }
  // Destroys the attributes on every return after a successful init, including when the thread
  // cannot be started.
  struct AttributesGuard {
    pthread_attr_t* attributes;
    ~AttributesGuard() { pthread_attr_destroy(attributes); }
  } guard{&attributes};
  pthread_t thread;
  if (pthread_attr_setstacksize(&attributes, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attributes, &run_context_job, &job) != 0) {
    return std::unexpected(not_started);
  }
  // The join must come before any use of the result: it makes the thread's writes visible here and
  // keeps the job alive until the thread is done with it.
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(ContextFailure{ContextFailure::Kind::build_failed, std::move(job.result.error())});
  }
  return std::move(*job.result);
}

}  // namespace vexorant::config
