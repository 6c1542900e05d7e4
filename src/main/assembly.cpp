// Shared start-up steps.
#include "main/assembly.hpp"

#include <memory>

#include "commands/updater/pending_update.hpp"

namespace vexorant::main {

namespace {

// The shell's services, in the order they are registered.
constexpr std::string_view kShellServices[] = {"shell",        "dialog", "os",      "opener",
                                               "window-state", "sql",    "process", "updater"};

}  // namespace

std::optional<Assembly> assemble_application(std::ostream& err) {
  auto context = config::build_on_context_thread(&config::generate_app_context);
  if (!context) {
    if (context.error().kind == config::ContextFailure::Kind::thread_not_started) {
      err << context.error().message << '\n';
    } else {
      err << "generated context panicked during creation: " << context.error().message << '\n';
    }
    return std::nullopt;
  }

  auto app = std::make_shared<shell::App>(context->identifier);
  if (auto managed = app->manage(std::make_shared<commands::updater::PendingUpdateState>()); !managed) {
    err << managed.error() << '\n';
    return std::nullopt;
  }
  for (std::string_view service : kShellServices) {
    app->register_service(std::string(service));
  }
  return Assembly{std::move(*context), std::move(app)};
}

}  // namespace vexorant::main
