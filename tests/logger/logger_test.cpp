// A logger's lines in the daily file, on the console and on the page, and its writer thread.
#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "logger/daily_log_writer.hpp"
#include "logger/event_text.hpp"
#include "logger/init.hpp"
#include "logger/log_test_support.hpp"
#include "runtime/clock.hpp"
#include "support/case_names.hpp"

namespace vexorant::logger {
namespace {

using testing::local_instant;
using testing::read_lines;
using testing::TempDir;

// Runs a real logger over a temporary folder with a clock that moves by hand, and compares whole
// lines from the daily file, the console and the page records. Lines reach the file through a
// queue and a writer thread, so a test flushes or ends the logger before it reads the file. The
// parameterized suites build on the same fixture and vary the event, the console colour or the
// origin of the filter. One test stalls the writer on purpose to see what a full queue does.
constexpr std::string_view kTarget = "vexorant::database";

// The sink and the logger hold pointers into this object, so a logger must end before the fixture
// does; the tests keep theirs as locals.
class LoggerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Logger> open_logger(Filter filter = Filter::default_filter(), std::FILE* console = nullptr,
                                      bool colour = false) {
    LoggerOptions options;
    options.log_dir = dir_.path();
    options.filter = std::move(filter);
    options.clock = &clock_;
    options.console = console;
    options.console_colour = colour;
    auto logger = Logger::open(std::move(options));
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and null is returned.
    EXPECT_TRUE(logger.has_value()) << logger.error();
    return logger ? std::move(*logger) : nullptr;
  }

  // Attaches a page sink that keeps what it receives.
  void collect_page(Logger& logger) {
    // The lock lets the sink be called from another thread than the one that reads the records.
    logger.set_page_emitter([this](const UiLogRecord& record) {
      std::lock_guard lock(page_mutex_);
      page_.push_back(record);
    });
  }

  // Returns a copy, so the caller can look through it after the lock is released.
  std::vector<UiLogRecord> page() {
    std::lock_guard lock(page_mutex_);
    return page_;
  }

  std::vector<std::string> lines_of(std::string_view date) { return read_lines(log_file_path(dir_.path(), date)); }

  TempDir dir_;
  // The clock stands still until a test moves it, which is why the expected lines can hold exact
  // times.
  runtime::ManualClock clock_{local_instant(2025, 3, 1, 14, 5, 9)};
  std::mutex page_mutex_;
  std::vector<UiLogRecord> page_;
};

// The file line is given whole, with time, level and thread number; the page message holds just
// the message and its fields, since the record carries the rest in members of its own.
struct EventCase {
  std::string_view name;
  Level level;
  std::string_view message;
  std::vector<Field> fields;
  std::string_view file_line;
  std::string_view page_message;
  TEST_CASE_PRINTS_NAME(EventCase)
};

class EventLineTest : public LoggerTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventLineTest, GivesTheFileLineAndThePageRecord) {
  const EventCase& c = GetParam();
  // The trace filter lets all levels through, so the debug and trace cases reach the sinks too.
  auto logger = open_logger(*Filter::parse("trace"));
  collect_page(*logger);
  // The message goes in as an argument to "{}", so braces in it would not be read as a format. The
  // argument pack keeps references, so the value must be a named object that outlives the call.
  const std::string_view message = c.message;
  logger->dispatch(c.level, kTarget, c.fields, "{}", fmt::make_format_args(message));
  ASSERT_TRUE(logger->flush().has_value());

  EXPECT_EQ(lines_of("2025-03-01"), std::vector<std::string>{std::string(c.file_line)});
  const std::vector<UiLogRecord> records = page();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].timestamp, "2025-03-01T14:05:09+08:00");
  EXPECT_EQ(records[0].level, level_name(c.level));
  EXPECT_EQ(records[0].target, kTarget);
  EXPECT_EQ(records[0].message, c.page_message);
}

// The level is padded on the left to five characters, hence two blanks before INFO and one before
// ERROR. Fields follow the message as name=value: text values get quotes, raw ones do not, and
// quotes inside a text are left as they are. The blank after the message stays even when the
// message is empty, as in " n=1". A line feed or carriage return becomes a backslash and a letter,
// in messages, text and raw values alike, so one event stays one line.
INSTANTIATE_TEST_SUITE_P(
    Events, EventLineTest,
    ::testing::Values(
        EventCase{"MessageOnly",
                  Level::info,
                  "[App:Logger] Logger initialized successfully",
                  {},
                  "2025-03-01T14:05:09+08:00  INFO [App:Logger] Logger initialized successfully "
                  "(tid:1)",
                  "[App:Logger] Logger initialized successfully"},
        EventCase{"TextField",
                  Level::info,
                  "Saved",
                  {text("provider", "groq")},
                  R"(2025-03-01T14:05:09+08:00  INFO Saved provider="groq" (tid:1))",
                  R"(Saved provider="groq")"},
        EventCase{
            "EveryValueKind",
            Level::warn,
            "[API:Test] ✗ Done",
            {value("status", 401), value("bytes", std::uint64_t{5}), value("delta", -5), value("ok", false),
             value("ratio", 0.25), value("whole", 2.0), raw("error", "Timeout(30s)"), text("quote", R"(say "hi")")},
            R"(2025-03-01T14:05:09+08:00  WARN [API:Test] ✗ Done status=401 bytes=5 )"
            R"(delta=-5 ok=false ratio=0.25 whole=2.0 error=Timeout(30s) )"
            R"(quote="say "hi"" (tid:1))",
            R"([API:Test] ✗ Done status=401 bytes=5 delta=-5 ok=false ratio=0.25 )"
            R"(whole=2.0 error=Timeout(30s) quote="say "hi"")"},
        EventCase{"ErrorLevel",
                  Level::error,
                  "[Sub:Pool] ✗ Failed",
                  {},
                  "2025-03-01T14:05:09+08:00 ERROR [Sub:Pool] ✗ Failed (tid:1)",
                  "[Sub:Pool] ✗ Failed"},
        EventCase{"DebugLevel", Level::debug, "d", {}, "2025-03-01T14:05:09+08:00 DEBUG d (tid:1)", "d"},
        EventCase{"TraceLevel", Level::trace, "t", {}, "2025-03-01T14:05:09+08:00 TRACE t (tid:1)", "t"},
        EventCase{
            "NoMessage", Level::info, "", {value("n", 1)}, "2025-03-01T14:05:09+08:00  INFO  n=1 (tid:1)", " n=1"},
        EventCase{"LineBreaksStayOnOneLine",
                  Level::info,
                  "first\nsecond\r",
                  {text("stderr", "a\r\nb"), raw("raw", "x\ny")},
                  R"(2025-03-01T14:05:09+08:00  INFO first\nsecond\r stderr="a\r\nb" raw=x\ny )"
                  R"((tid:1))",
                  R"(first\nsecond\r stderr="a\r\nb" raw=x\ny)"}),
    test_support::CaseName{});

TEST_F(LoggerTest, CallFormatsTheMessageWithItsArguments) {
  auto logger = open_logger();
  collect_page(*logger);
  // The arguments fill the message first and the fields come after it, so 120 lands in the text
  // and status=401 behind it.
  logger->log(Level::warn, kTarget, {value("status", 401)}, "[API:Test] ✗ Rejected after {} ms", 120);
  logger->log(Level::info, kTarget, "[DB:Init] {} of {}", "one", 2);
  ASSERT_TRUE(logger->flush().has_value());
  EXPECT_EQ(lines_of("2025-03-01"),
            (std::vector<std::string>{"2025-03-01T14:05:09+08:00  WARN [API:Test] ✗ Rejected after 120 ms status=401 "
                                      "(tid:1)",
                                      "2025-03-01T14:05:09+08:00  INFO [DB:Init] one of 2 (tid:1)"}));
  ASSERT_EQ(page().size(), 2u);
  EXPECT_EQ(page()[0].message, "[API:Test] ✗ Rejected after 120 ms status=401");
}

// Compares the dumped text because the order matters: sorted by name, level would come first and
// timestamp last.
TEST(UiLogRecordTest, JsonKeepsTheMemberOrder) {
  const UiLogRecord record{"2025-03-01T14:05:09+08:00", "INFO", "vexorant::database", "Saved"};
  EXPECT_EQ(to_json(record).dump(), R"({"timestamp":"2025-03-01T14:05:09+08:00","level":"INFO",)"
                                    R"("target":"vexorant::database","message":"Saved"})");
}

struct ConsoleCase {
  const char* name;
  bool colour;
  std::string_view line;
  TEST_CASE_PRINTS_NAME(ConsoleCase)
};

class ConsoleLineTest : public LoggerTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleLineTest, ShowsWallClockTimeLevelMessageAndDetails) {
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  {
    // The inner block ends the logger before the console is read, so a line still queued is
    // written by then.
    auto logger = open_logger(Filter::default_filter(), console, GetParam().colour);
    logger->log(Level::info, kTarget, {text("provider", "groq")}, "Saved");
  }
  // The stream is still the test's own after the logger has ended. Writing left its position at
  // the end, so it goes back to the start before reading.
  std::rewind(console);
  std::string written(256, '\0');
  // Cuts the buffer to what was read; 256 bytes are more than either expected line needs, so extra
  // output would show up.
  written.resize(std::fread(written.data(), 1, written.size(), console));
  std::fclose(console);
  EXPECT_EQ(written, GetParam().line);
}

// The console shows neither date nor thread number. In colour, the time is dim and the level
// green, with the padding blank inside the green part; the message and its fields stay uncoloured.
INSTANTIATE_TEST_SUITE_P(Console, ConsoleLineTest,
                         ::testing::Values(ConsoleCase{"Plain", false, "14:05:09  INFO Saved provider=\"groq\"\n"},
                                           ConsoleCase{"Colour", true,
                                                       "\x1b[2m14:05:09\x1b[0m \x1b[32m INFO\x1b[0m Saved "
                                                       "provider=\"groq\"\n"}),
                         test_support::CaseName{});

TEST_F(LoggerTest, FirstLineAfterLocalMidnightGoesToANewFile) {
  clock_.set_system_time(local_instant(2025, 3, 1, 23, 59, 58));
  auto logger = open_logger();
  logger->log(Level::info, kTarget, "before midnight");
  // The daily file is chosen by the clock at the time of writing, so the first line must be out
  // before the clock moves, or it could land in the next day's file.
  ASSERT_TRUE(logger->flush().has_value());
  // Five seconds after 23:59:58 is 00:00:03 on the next day.
  clock_.advance(std::chrono::seconds{5});
  logger->log(Level::info, kTarget, "after midnight");
  ASSERT_TRUE(logger->flush().has_value());

  EXPECT_EQ(lines_of("2025-03-01"),
            std::vector<std::string>{"2025-03-01T23:59:58+08:00  INFO before midnight (tid:1)"});
  EXPECT_EQ(lines_of("2025-03-02"), std::vector<std::string>{"2025-03-02T00:00:03+08:00  INFO after midnight (tid:1)"});
}

TEST_F(LoggerTest, TwoRunsOnOneDayAppendToTheSameFile) {
  // The logger is a temporary that ends with this statement, so its line is in the file before the
  // second run opens it. The second run must add to that file, not empty it.
  open_logger()->log(Level::info, kTarget, "first run");
  clock_.advance(std::chrono::hours{1});
  open_logger()->log(Level::info, kTarget, "second run");
  EXPECT_EQ(lines_of("2025-03-01"), (std::vector<std::string>{"2025-03-01T14:05:09+08:00  INFO first run (tid:1)",
                                                              "2025-03-01T15:05:09+08:00  INFO second run (tid:1)"}));
}

TEST_F(LoggerTest, QueuedLinesAreWrittenWhenTheLoggerEnds) {
  constexpr int kLines = 5'000;
  auto logger = open_logger();
  for (int i = 0; i < kLines; ++i) {
    logger->log(Level::info, kTarget, {value("n", i)}, "queued");
  }
  // There is no flush here: ending the logger is what must write out the lines still queued.
  logger.reset();
  const std::vector<std::string> lines = lines_of("2025-03-01");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(lines.back(), "2025-03-01T14:05:09+08:00  INFO queued n=4999 (tid:1)");
}

// The day's file is a pipe that nobody reads at first, so the writer thread stalls on it.
TEST_F(LoggerTest, FullQueueDropsNewLinesWithoutBlockingTheCaller) {
  // The pipe must be in place under the day's name before the logger opens it.
  const std::filesystem::path file = log_file_path(dir_.path(), "2025-03-01");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opened first and without blocking: such an open of a pipe returns at once even with no writer,
  // and the logger's own open then finds a reader and need not wait for one.
  const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A small pipe fills soon and stalls the writer early. The upper bound at the end allows for
  // 4096 / 40 = 102 lines in it and one more.
  constexpr int kPipeBytes = 4096;
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
  auto logger = open_logger();

  // Far more than queue and pipe can take together, so some lines must be dropped. If a full queue
  // made the caller wait, this loop would hang, as nobody reads yet.
  constexpr int kSent = 140'000;
  for (int i = 0; i < kSent; ++i) {
    logger->log(Level::info, kTarget, {value("n", i)}, "line");
  }

  // Back to blocking reads: otherwise an empty pipe would make read fail and the drain thread
  // would stop too early.
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::string received;
  // Must run before the flush, which waits for a writer that cannot go on until someone empties
  // the pipe.
  std::thread drain([&] {
    char buffer[65536];
    while (!received.ends_with("done (tid:1)\n")) {
      const ssize_t got = ::read(reader, buffer, sizeof buffer);
      // End of file or an error ends the thread, so it does not spin when the last line fails to
      // come.
      if (got <= 0) {
        return;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // Empties the queue first, so that the closing line surely finds room and is not dropped like
  // the others. Without it the drain thread would wait forever.
  ASSERT_TRUE(logger->flush().has_value());
  logger->log(Level::info, kTarget, "done");
  ASSERT_TRUE(logger->flush().has_value());
  // Just the drain thread touches the received text until this point; after the join it can be
  // read without a lock.
  drain.join();
  ::close(reader);

  // Every accepted line arrives whole and in order; the ones that found the queue full are gone.
  std::size_t accepted = 0;
  // Below the first number, 0, so the first line counts as rising.
  long previous = -1;
  bool in_order = true;
  std::size_t start = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    const std::string line = received.substr(start, end - start);
    start = end + 1;
    // The closing line has no number; it is checked whole and not counted.
    const std::size_t at = line.find(" n=");
    if (at == std::string::npos) {
      EXPECT_EQ(line, "2025-03-01T14:05:09+08:00  INFO done (tid:1)");
      continue;
    }
    // Skips the three characters of " n="; the conversion stops by itself at the blank before the
    // thread number.
    const long n = std::stol(line.substr(at + 3));
    // Gaps are allowed, since dropped lines leave them; a repeated or smaller number is not.
    in_order = in_order && n > previous;
    previous = n;
    ++accepted;
  }
  EXPECT_TRUE(in_order);
  // While the writer is stalled the queue must fill up completely before lines are lost.
  EXPECT_GE(accepted, NonBlockingWriter::kDefaultCapacity);
  // At most the queue plus what fitted into the pipe (lines are over 40 bytes long).
  EXPECT_LE(accepted, NonBlockingWriter::kDefaultCapacity + kPipeBytes / 40 + 1);
  // Shows that the queue really overflowed, without which the test would prove nothing about
  // dropping.
  EXPECT_LT(accepted, static_cast<std::size_t>(kSent));
}

// By default vexorant_lib::http starts at warn and other targets at info, so the first and the
// last of the four lines are held back. The file, the page and the console must agree on the two
// that remain.
TEST_F(LoggerTest, FilterDecidesForEverySink) {
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  auto logger = open_logger(Filter::default_filter(), console);
  collect_page(*logger);
  logger->log(Level::info, "vexorant_lib::http", "http info");
  logger->log(Level::warn, "vexorant_lib::http", "http warn");
  logger->log(Level::info, "vexorant::database", "database info");
  logger->log(Level::debug, "vexorant::database", "database debug");
  ASSERT_TRUE(logger->flush().has_value());

  EXPECT_EQ(lines_of("2025-03-01"),
            (std::vector<std::string>{"2025-03-01T14:05:09+08:00  WARN http warn (tid:1)",
                                      "2025-03-01T14:05:09+08:00  INFO database info (tid:1)"}));
  const std::vector<UiLogRecord> records = page();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "http warn");
  EXPECT_EQ(records[0].target, "vexorant_lib::http");
  EXPECT_EQ(records[1].message, "database info");
  std::rewind(console);
  std::string written(512, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), console));
  std::fclose(console);
  EXPECT_EQ(written, "14:05:09  WARN http warn\n14:05:09  INFO database info\n");
}

TEST_F(LoggerTest, PageSinkStartsWhenAttached) {
  auto logger = open_logger();
  logger->log(Level::info, kTarget, "before the shell");
  collect_page(*logger);
  logger->log(Level::info, kTarget, "after the shell");
  // Read without a flush, so the sink must have been called by the time the log call returns. The
  // earlier line is not handed over afterwards.
  const std::vector<UiLogRecord> records = page();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "after the shell");
}

// The emitter logs through the logger that is calling it. That inner line must still reach the
// file but not the emitter again, or each record would cause another without end. The file holds
// the outer line first.
TEST_F(LoggerTest, EmitterThatLogsDoesNotRecurse) {
  auto logger = open_logger();
  int emitted = 0;
  logger->set_page_emitter([&](const UiLogRecord& record) {
    ++emitted;
    logger->log(Level::warn, "vexorant::shell", {text("event", record.message)}, "[App:Emit] emitting");
  });
  logger->log(Level::info, kTarget, "outside");
  ASSERT_TRUE(logger->flush().has_value());
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(
      lines_of("2025-03-01"),
      (std::vector<std::string>{"2025-03-01T14:05:09+08:00  INFO outside (tid:1)",
                                R"(2025-03-01T14:05:09+08:00  WARN [App:Emit] emitting event="outside" (tid:1))"}));
}

TEST_F(LoggerTest, ThreadsGetSmallSequentialNumbers) {
  auto logger = open_logger();
  logger->log(Level::info, kTarget, "main");
  // Each thread is joined before the next starts, which fixes the order of the lines: main, a, a,
  // b, b.
  for (const char* name : {"a", "b"}) {
    std::thread([&] {
      logger->log(Level::info, kTarget, "{}", name);
      logger->log(Level::info, kTarget, "{}", name);
    }).join();
  }
  ASSERT_TRUE(logger->flush().has_value());
  const std::vector<std::string> lines = lines_of("2025-03-01");
  ASSERT_EQ(lines.size(), 5u);
  // Takes the digits between "(tid:", five characters, and the closing bracket. For "(tid:12)" the
  // tail is 8 characters long and 8 - 6 leaves the 2 digits.
  auto number = [](const std::string& line) {
    const std::size_t at = line.rfind("(tid:");
    return std::stoul(line.substr(at + 5, line.size() - at - 6));
  };
  EXPECT_EQ(number(lines[0]), 1u);
  EXPECT_EQ(number(lines[1]), number(lines[2]));
  EXPECT_EQ(number(lines[3]), number(lines[4]));
  // The other threads' numbers are not fixed by the test; they must just differ from the main
  // thread's and from each other, and stay the same within a thread.
  EXPECT_NE(number(lines[1]), 1u);
  EXPECT_NE(number(lines[3]), 1u);
  EXPECT_NE(number(lines[1]), number(lines[3]));
}

TEST_F(LoggerTest, OpenFailsWithTheFileSystemText) {
  LoggerOptions options;
  // The logger does not create its folder, so opening fails, and the error is the system's plain
  // text with no path added.
  options.log_dir = dir_.path() / "missing";
  options.clock = &clock_;
  options.console = nullptr;
  auto logger = Logger::open(std::move(options));
  ASSERT_FALSE(logger.has_value());
  EXPECT_EQ(logger.error(), "No such file or directory");
}

struct StartLinesCase {
  const char* name;
  std::optional<std::string> environment_text;
  std::string_view filter_line;
  TEST_CASE_PRINTS_NAME(StartLinesCase, environment_text)
};

class StartLinesTest : public LoggerTest, public ::testing::WithParamInterface<StartLinesCase> {};

TEST_P(StartLinesTest, AnnounceTheLoggerAndWhereItsFilterCameFrom) {
  auto logger = open_logger();
  // The logger runs with the default filter in both cases; the text passed here changes just the
  // line that tells where the filter came from.
  log_start_lines(*logger, GetParam().environment_text);
  ASSERT_TRUE(logger->flush().has_value());
  const std::string prefix = "2025-03-01T14:05:09+08:00  INFO [App:Logger] ";
  const std::string suffix = " (tid:1)";
  // The five lines come in this order, and the folder and the file are shown as [PATH], not by
  // their real location.
  EXPECT_EQ(lines_of("2025-03-01"), (std::vector<std::string>{prefix + "Logger initialized successfully" + suffix,
                                                              prefix + "Log directory: [PATH]" + suffix,
                                                              prefix + "Using local-date log file: [PATH]" + suffix,
                                                              prefix + std::string(GetParam().filter_line) + suffix,
                                                              prefix + "Production logging: concise mode" + suffix}));
}

// Without a text the line names the default configuration; with one it repeats the directives as
// they were given.
INSTANTIATE_TEST_SUITE_P(Origins, StartLinesTest,
                         ::testing::Values(StartLinesCase{"Default", std::nullopt, "Using default log configuration"},
                                           StartLinesCase{"FromEnvironment", "info,vexorant::http=debug",
                                                          "Using log filter from VEXORANT_LOG: "
                                                          "info,vexorant::http=debug"}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::logger
