// The settings, system information, version and task-status answers as the page gets
// them, and the UTC timestamps of a task status.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "commands/system/log_target.hpp"
#include "commands/system/settings_commands.hpp"
#include "commands/system/task_status.hpp"
#include "commands/system/version_info.hpp"
#include "config/identity.hpp"
#include "json/api_response.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::system {
namespace {

using namespace std::chrono_literals;

// The tests call the command functions directly, turn each reply into JSON text with
// write_api_response and compare whole strings, so member order and number format count as well as
// the values. Settings updates are followed through the lines they leave in the shared LogCapture,
// which is emptied first. Task status reads its times from the clock it is handed, so a scripted
// clock makes both timestamps exact. utc_timestamp is then checked on its own with times built by
// at().
constexpr std::string_view kSuccess = R"({"success":true,"data":null,"error":null})";

// Reads the settings before and after two updates; the same "system" answer both times shows that
// an update leaves no trace but its log line.
TEST(SettingsCommandsTest, SettingsAreLoggedButNeverStored) {
  const std::string system_settings = R"({"success":true,"data":{"general":{"theme":{"mode":"system"}}},"error":null})";
  EXPECT_EQ(json::write_api_response(get_settings()), system_settings);

  // The capture is one shared instance, so lines left by earlier tests must go before the exact
  // comparison below.
  test_support::LogCapture::instance().clear();
  for (const auto mode : {model::ThemeMode::dark, model::ThemeMode::light}) {
    EXPECT_EQ(json::write_api_response(update_settings({.general = {.theme = {.mode = mode}}})), kSuccess);
  }
  // One line per update, in call order. The mode is written as Dark and Light here, while the JSON
  // uses lower-case names.
  EXPECT_EQ(
      test_support::LogCapture::instance().lines(log_target),
      (std::vector<std::string>{
          "DEBUG [Settings] Updating: AppSettings { general: GeneralSettings { theme: ThemeSettings { mode: Dark } } }",
          "DEBUG [Settings] Updating: AppSettings { general: GeneralSettings { theme: ThemeSettings { mode: Light } } "
          "}"}));
  EXPECT_EQ(json::write_api_response(get_settings()), system_settings);
}

TEST(SettingsCommandsTest, SystemInfoAndVersionAreTheBuildsOwn) {
  // The architecture comes from config::kArch, so the expectation holds on whichever one the tests
  // are built for; platform and version are fixed text.
  EXPECT_EQ(json::write_api_response(get_system_info()),
            std::string(R"({"success":true,"data":{"arch":")") + std::string(config::kArch) +
                R"(","platform":"linux","version":"0.8.10"},"error":null})");
  // With a null build_stamp, display_version is the bare version.
  EXPECT_EQ(
      json::write_api_response(get_app_version_info()),
      R"({"success":true,"data":{"version":"0.8.10","build_stamp":null,"display_version":"0.8.10"},"error":null})");
}

// Hands out the listed times, one per reading.
class ScriptedClock final : public runtime::Clock {
 public:
  explicit ScriptedClock(std::vector<runtime::SystemTime> times) : times_(std::move(times)) {}
  // Returns the clock's zero point, so a duration measured with it would be 0.
  runtime::SteadyTime steady_now() const override { return {}; }
  // The override is const, so the lock and the position are mutable. at() throws std::out_of_range
  // once the list is used up, so a reading beyond the listed ones fails the test.
  runtime::SystemTime system_now() const override {
    std::lock_guard lock(mutex_);
    return times_.at(next_++);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<runtime::SystemTime> times_;
  mutable std::size_t next_ = 0;
};

runtime::SystemTime at(std::chrono::nanoseconds since_epoch) { return runtime::SystemTime{since_epoch}; }

TEST(TaskStatusTest, AnyIdIsRunningAtHalfWay) {
  const auto first = at(1'700'000'000s + 120ms);
  const auto second = at(1'700'000'000s + 120ms + 5us);
  // The empty, the unknown and the quoted id all get the same status; the id is echoed, not looked
  // up.
  for (const std::string id : {"", "9b0c3f4e-unknown", "quote\"d"}) {
    // A new clock for each id, because one status call uses up both times: the first becomes
    // created_at, the second updated_at.
    ScriptedClock clock({first, second});
    // Gives the id as a JSON string with its quotes and escapes, which is why the expected text
    // adds no quotes around it.
    const std::string id_text = json::write_text(id);
    EXPECT_EQ(json::write_api_response(get_task_status(id, clock)),
              R"({"success":true,"data":{"task_id":)" + id_text +
                  R"(,"task_type":"media","status":"running","progress":50.0,"message":"Processing...",)"
                  R"("created_at":"2023-11-14T22:13:20.120+00:00","updated_at":"2023-11-14T22:13:20.120005+00:00"},)"
                  R"("error":null})");
    EXPECT_EQ(json::write_api_response(cancel_task(id)), kSuccess);
  }
}

TEST(TaskStatusTest, TimestampsShowTheFewestExactFractionDigits) {
  struct Case {
    std::chrono::nanoseconds since_epoch;
    std::string text;
  };
  // The fraction has 0, 3, 6 or 9 digits: 500ms gives .500, not .5, and 1us gives .000001. The
  // last case lies before the epoch and must round down to the earlier second: -1ns is second -1
  // plus 999999999ns, hence 23:59:59.999999999 on the day before.
  const Case cases[] = {
      {0ns, "1970-01-01T00:00:00+00:00"},
      {1'700'000'000s, "2023-11-14T22:13:20+00:00"},
      {1s + 500ms, "1970-01-01T00:00:01.500+00:00"},
      {1s + 1ms, "1970-01-01T00:00:01.001+00:00"},
      {1s + 1us, "1970-01-01T00:00:01.000001+00:00"},
      {1s + 123'456'000ns, "1970-01-01T00:00:01.123456+00:00"},
      {1s + 1ns, "1970-01-01T00:00:01.000000001+00:00"},
      {std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}.time_since_epoch() + 23h + 59min + 59s + 999'999'999ns,
       "2024-02-29T23:59:59.999999999+00:00"},
      {-1ns, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_timestamp(at(c.since_epoch)), c.text);
  }
}

}  // namespace
}  // namespace vexorant::commands::system
