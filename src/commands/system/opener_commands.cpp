// The file and link commands over the opener service.
#include "commands/system/opener_commands.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/system/link_allow_list.hpp"
#include "commands/system/log_target.hpp"
#include "logger/log.hpp"
#include "shell/opener.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::system {

namespace {

constexpr std::string_view kRedactedPath = "[PATH]";
constexpr std::string_view kFileNotFound = "FILE_NOT_FOUND";
constexpr std::string_view kOpenFailed = "OPEN_FAILED";
constexpr std::string_view kFileMissingMessage = "File does not exist";

// The views are copied into strings, so a reply does not depend on the life of the text it was
// made from.
NoDataReply failure(std::string_view code, std::string_view message) {
  return NoDataReply::failure(std::string(code), std::string(message));
}

std::string_view failure_code(const shell::OpenerError& error) {
  return error.is_not_found() ? kFileNotFound : kOpenFailed;
}

// Uses the same split as failure_code, so the logged code and the replied code agree. The
// command's own message is used only for OPEN_FAILED; a missing file gets the fixed text.
NoDataReply opener_failure(const shell::OpenerError& error, std::string_view failure_message) {
  return error.is_not_found() ? failure(kFileNotFound, kFileMissingMessage) : failure(kOpenFailed, failure_message);
}

// Runs one opener operation; an application without an opener fails like a platform
// whose opener failed.
template <class Action>
shell::OpenerResult with_opener(const shell::App& app, Action&& action) {
  const auto opener = app.state<shell::Opener>();
  if (!opener) {
    return std::unexpected(shell::OpenerError{std::nullopt, "no opener service is registered"});
  }
  return action(*opener);
}

// How one file command announces itself and fails.
struct FileCommand {
  std::string_view tag;
  std::string_view announcement;
  std::string_view failed;
  std::string_view failure_message;
  // A pointer to member lets open and reveal share one runner; both opener methods must keep this
  // signature.
  shell::OpenerResult (shell::Opener::*operation)(const std::filesystem::path&);
};

// Announces, checks, then calls the opener. For a missing file the log holds the announcement but
// no warning, because the check's reply returns before the opener is looked up.
NoDataReply run_file_command(const shell::App& app, std::string_view path, const FileCommand& command) {
  logger::info(log_target, "{} {}: {}", command.tag, command.announcement, kRedactedPath);
  if (auto exists = ensure_file_exists(path, command.failure_message); !exists) {
    return std::move(exists.error());
  }
  const std::filesystem::path target{std::string(path)};
  // The entry can still vanish after the check, so the opener's error is sorted into the two codes
  // again.
  auto done = with_opener(app, [&](shell::Opener& opener) { return (opener.*command.operation)(target); });
  if (!done) {
    logger::warn(log_target, "{} {}: code={}, path={}", command.tag, command.failed, failure_code(done.error()),
                 kRedactedPath);
    return opener_failure(done.error(), command.failure_message);
  }
  return NoDataReply::ok();
}

}  // namespace

// The error side holds a finished reply, which the caller can return unchanged.
std::expected<void, NoDataReply> ensure_file_exists(std::string_view path, std::string_view failure_message) {
  // The system takes names as C strings: a NUL byte would have it look at a shorter name.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(failure(kOpenFailed, failure_message));
  }
  // The error_code form does not throw for a failed lookup, and only the error counts: the entry's
  // type is dropped, which is why a folder passes.
  std::error_code error;
  (void)std::filesystem::status(std::filesystem::path(std::string(path)), error);
  if (!error) {
    return {};
  }
  // Only this one condition means missing. On POSIX a path that runs through a plain file, such as
  // "notes.txt/a", gives "not a directory" instead and so ends as OPEN_FAILED.
  if (error == std::errc::no_such_file_or_directory) {
    return std::unexpected(failure(kFileNotFound, kFileMissingMessage));
  }
  return std::unexpected(failure(kOpenFailed, failure_message));
}

NoDataReply open_file(const shell::App& app, std::string_view path) {
  // The fields follow the order of FileCommand: tag, announcement, log text on failure, reply text
  // on failure, operation. Two neighbouring texts swapped would still compile.
  return run_file_command(
      app, path, {"[File:Open]", "Opening file", "Open failed", "Unable to open file", &shell::Opener::open_path});
}

NoDataReply reveal_item_in_dir(const shell::App& app, std::string_view path) {
  return run_file_command(app, path,
                          {"[File:Reveal]", "Revealing file", "Reveal failed", "Unable to reveal file",
                           &shell::Opener::reveal_item_in_dir});
}

NoDataReply open_external_url(const shell::App& app, std::string_view url) {
  // The trimmed view is both checked and opened, so the opener gets the text that was judged. It
  // points into the caller's url, which must live until the opener returns.
  const std::string_view trimmed = utils::trim_white_space(url);
  if (!is_allowed_external_url(trimmed)) {
    logger::warn(log_target, "[Link:Open] Blocked unsupported external URL");
    return failure("INVALID_EXTERNAL_URL", "Unsupported external URL");
  }
  auto done = with_opener(app, [&](shell::Opener& opener) { return opener.open_url(trimmed); });
  if (!done) {
    logger::warn(log_target, "[Link:Open] Open external URL failed: code={}", failure_code(done.error()));
    return opener_failure(done.error(), "Unable to open external URL");
  }
  return NoDataReply::ok();
}

}  // namespace vexorant::commands::system
