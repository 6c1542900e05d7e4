// Building the application context on its dedicated thread.
#include "config/app_context.hpp"

#include <pthread.h>

#include <exception>

#include "config/command_access.hpp"
#include "config/identity.hpp"

namespace vexorant::config {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

WindowConfig main_window_config() {
  return {.label = "main",
          .url = "index.html",
          .title = std::string(kProductName),
          .width = 1200,
          .height = 800,
          .min_width = 1024,
          .min_height = 768,
          .visible = false,
          .decorations = true};
}

struct ContextJob {
  std::expected<AppContext, std::string> (*build)();
  std::expected<AppContext, std::string> result = std::unexpected(std::string());
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "vx-context");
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
  auto version = SemanticVersion::parse(kVersion);
  if (!version) {
    return std::unexpected(version.error());
  }
  return AppContext{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(kIdentifier),
      .main_window = main_window_config(),
      .package = {.name = std::string(kProductName),
                  .version = std::move(*version),
                  .authors = std::string(kAuthors),
                  .description = std::string(kDescription),
                  .internal_name = std::string(kInternalName)},
      .command_access = command_access_list(),
  };
}

std::expected<AppContext, ContextFailure> build_on_context_thread(
    std::expected<AppContext, std::string> (*build)()) {
  const ContextFailure not_started{ContextFailure::Kind::thread_not_started,
                                   "unable to create thread with 8MiB stack"};
  ContextJob job{.build = build};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return std::unexpected(not_started);
  }
  struct AttributesGuard {
    pthread_attr_t* attributes;
    ~AttributesGuard() { pthread_attr_destroy(attributes); }
  } guard{&attributes};
  pthread_t thread;
  if (pthread_attr_setstacksize(&attributes, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attributes, &run_context_job, &job) != 0) {
    return std::unexpected(not_started);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(ContextFailure{ContextFailure::Kind::build_failed, std::move(job.result.error())});
  }
  return std::move(*job.result);
}

}  // namespace vexorant::config
