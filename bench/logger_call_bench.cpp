// Cost of one log call on the calling thread: a call the filter drops, a call that reaches the
// file sink's queue, and one that also builds the page record.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "logger/init.hpp"
#include "logger/log.hpp"

namespace {

namespace logger = vexorant::logger;

constexpr std::string_view kTarget = "vexorant::database";

// Starts the process-wide logger once, into a folder removed at exit.
class LoggingStarted {
 public:
  LoggingStarted() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexorant-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    dir_ = pattern;
    ::unsetenv("VEXORANT_LOG");
    if (!logger::init_logger(dir_, nullptr)) {
      std::abort();
    }
  }
  ~LoggingStarted() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

void start_logging() { static LoggingStarted started; }

void BM_LogCallFilteredOut(benchmark::State& state) {
  start_logging();
  std::int64_t i = 0;
  for (auto _ : state) {
    logger::debug(kTarget, {logger::text("provider", "groq"), logger::value("status", 200)}, "[API:Save] Saved key {}",
                  ++i);
  }
}
BENCHMARK(BM_LogCallFilteredOut);

// Fewer calls per run than the queue holds, so every call takes the full path, never the drop.
constexpr benchmark::IterationCount kCallsPerRun = 100'000;

void BM_LogCallToFile(benchmark::State& state) {
  start_logging();
  std::int64_t i = 0;
  for (auto _ : state) {
    logger::info(kTarget, {logger::text("provider", "groq"), logger::value("status", 200)}, "[API:Save] ✓ Saved key {}",
                 ++i);
  }
  logger::flush_logger();
}
BENCHMARK(BM_LogCallToFile)->Iterations(kCallsPerRun)->Repetitions(5);

void BM_LogCallToFileAndPage(benchmark::State& state) {
  start_logging();
  logger::set_page_emitter([](const logger::UiLogRecord& record) { benchmark::DoNotOptimize(record.message.data()); });
  std::int64_t i = 0;
  for (auto _ : state) {
    logger::info(kTarget, {logger::text("provider", "groq"), logger::value("status", 200)}, "[API:Save] ✓ Saved key {}",
                 ++i);
  }
  logger::flush_logger();
}
BENCHMARK(BM_LogCallToFileAndPage)->Iterations(kCallsPerRun)->Repetitions(5);

}  // namespace
