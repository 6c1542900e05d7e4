// The once-only start of process-wide logging and its exit path.
#include "logger/init.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "logger/global_logger.hpp"
#include "logger/log_target.hpp"
#include "utils/private_dir.hpp"

namespace vexorant::logger {
namespace {

// Starts the process-wide logger once, hands later requests to it and shuts it down. Start-up
// picks the filter from the environment, opens a Logger, installs it in the global holder,
// registers the exit handler and then logs the start lines. The flush, shutdown and page-emitter
// calls look the logger up in that holder and do nothing while it is empty. An empty NO_COLOR
// counts as unset.
bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_log_dir(
    const std::expected<std::filesystem::path, std::string>& app_data_dir) {
  if (!app_data_dir) {
    return std::unexpected(fmt::format("Failed to get app data dir: {}", app_data_dir.error()));
  }
  // The data folder is made here when logging gets there before the database does, and
  // it must be as private then as when the database start-up makes it.
  std::filesystem::path folder = *app_data_dir / "logs";
  // The data folder goes first so that it gets its own private creation; made merely as a parent
  // of "logs", it would have the umask's permissions.
  for (const std::filesystem::path& private_folder : {*app_data_dir, folder}) {
    if (auto created = utils::create_private_dir(private_folder); !created) {
      return std::unexpected(std::move(created.error()));
    }
  }
  return folder;
}

std::expected<void, std::string> init_logger(const std::filesystem::path& log_dir, std::FILE* console,
                                             PageEmitter page) {
  constexpr std::string_view kAlreadyStarted = "Failed to set log guard";
  // Refused before touching any file; the install below settles a race between two starts.
  if (installed_logger() != nullptr) {
    return std::unexpected(std::string(kAlreadyStarted));
  }
  // The string copy supplies the terminating null that getenv needs and a string_view does not
  // promise.
  FilterChoice filter = choose_filter(std::getenv(std::string(kFilterEnvironmentVariable).c_str()));
  LoggerOptions options;
  options.log_dir = log_dir;
  options.filter = filter.filter;
  options.console = console;
  options.console_colour = colour_wanted();
  options.page = std::move(page);
  auto logger = Logger::open(std::move(options));
  if (!logger) {
    return std::unexpected(logger.error());
  }
  // Taken before the install, which releases the unique_ptr and leaves it null.
  Logger* started = logger->get();
  // On a lost race the holder leaves ownership here, so the surplus logger is destroyed on return
  // and its destructor stops its writer.
  if (!install_logger(*logger)) {
    return std::unexpected(std::string(kAlreadyStarted));
  }
  // Registered only by the start that won, hence once. The installed logger is never deleted, so
  // its destructor cannot do this work at exit.
  std::atexit([] { shutdown_logger(); });
  log_start_lines(*started, filter.environment_text);
  return {};
}

void set_page_emitter(PageEmitter emitter) {
  if (Logger* logger = installed_logger()) {
    logger->set_page_emitter(std::move(emitter));
  }
}

void flush_logger() {
  if (Logger* logger = installed_logger()) {
    (void)logger->flush();
  }
}

void shutdown_logger() {
  if (Logger* logger = installed_logger()) {
    // The gate closes before the writer stops, so new calls turn back at the level test. A call
    // already past the gate can still arrive at the logger.
    close_level_gate();
    logger->shutdown();
  }
}

void log_start_lines(Logger& logger, const std::optional<std::string>& filter_environment_text) {
  logger.log(Level::info, log_target, "[App:Logger] Logger initialized successfully");
  logger.log(Level::info, log_target, "[App:Logger] Log directory: {}", "[PATH]");
  logger.log(Level::info, log_target, "[App:Logger] Using local-date log file: {}", "[PATH]");
  if (filter_environment_text) {
    logger.log(Level::info, log_target, "[App:Logger] Using log filter from {}: {}", kFilterEnvironmentVariable,
               *filter_environment_text);
  } else {
    logger.log(Level::info, log_target, "[App:Logger] Using default log configuration");
  }
  logger.log(Level::info, log_target, "[App:Logger] Production logging: concise mode");
}

}  // namespace vexorant::logger
