// Starting the process-wide logging once, attaching the page sink once the shell exists,
// and writing out queued lines on the way out.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logger/filter.hpp"
#include "logger/logger.hpp"
#include "logger/ui_log_record.hpp"

namespace vexorant::logger {

// The "logs" folder in the application data folder, created with its parents when missing;
// the data folder and "logs" are made owner-only (0700), the parents as the umask gives.
// `app_data_dir` is the path service's answer; its error becomes
// "Failed to get app data dir: {}", a folder that cannot be created the file system's text.
std::expected<std::filesystem::path, std::string> resolve_log_dir(
    const std::expected<std::filesystem::path, std::string>& app_data_dir);

// Starts logging into today's file in `log_dir`, the console (`console`, null for none; colour
// unless NO_COLOR is set to a non-empty text) and the page (`page`, which therefore sees the
// start lines too; none: no page until one is attached). The filter comes
// from VEXORANT_LOG when set and valid, else the default directives. Fails with the file
// system's error text, or with "Failed to set log guard" when logging was already started
// (the first configuration stays in force). Queued lines are written at normal process exit.
std::expected<void, std::string> init_logger(const std::filesystem::path& log_dir, std::FILE* console = stdout,
                                             PageEmitter page = {});

// Attaches (or replaces) the page sink of the process-wide logger; does nothing before
// init_logger.
void set_page_emitter(PageEmitter emitter);

// Waits until everything logged so far is in the file.
void flush_logger();

// For the exit path: writes the queued lines, ends the writer thread and turns later log calls
// into no-ops. Safe to call more than once; also runs at normal process exit.
void shutdown_logger();

// The lines that announce a started logger, ending with the filter's origin.
void log_start_lines(Logger& logger, const std::optional<std::string>& filter_environment_text);

}  // namespace vexorant::logger
