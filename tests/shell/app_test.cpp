// Application handle: managed state, data folder, windows, event delivery, answers.
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "shell/invoke.hpp"
#include "support/eventually.hpp"

namespace vexorant::shell {
namespace {

using namespace std::chrono_literals;

// Changes one environment variable for the length of a scope; a null value unsets it. The
// environment belongs to the whole process, so no other thread should read it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the pointer from getenv may become invalid once setenv
    // runs.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left as an empty string, which is
  // a different state.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDirTest, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // XDG_DATA_HOME counts only when it is an absolute path. Unset, empty or relative, it gives way
  // to .local/share below HOME, and with neither variable there is no folder.
  const Case cases[] = {
      {"/tmp/data", "/home/u", "/tmp/data/app.test"},
      {nullptr, "/home/u", "/home/u/.local/share/app.test"},
      {"", "/home/u", "/home/u/.local/share/app.test"},
      {"relative/dir", "/home/u", "/home/u/.local/share/app.test"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto dir = resolve_app_data_dir("app.test");
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

struct Counter {
  int value = 0;
};

TEST(AppTest, ManagesOneValuePerType) {
  App app("app.test");
  EXPECT_EQ(app.state<Counter>(), nullptr);
  ASSERT_TRUE(app.manage(std::make_shared<Counter>(Counter{7})));
  // The refused second value would have been 0, so the 7 read below shows that the first one
  // stayed.
  EXPECT_FALSE(app.manage(std::make_shared<Counter>()));
  ASSERT_NE(app.state<Counter>(), nullptr);
  EXPECT_EQ(app.state<Counter>()->value, 7);
}

TEST(AppTest, FindsWindowsByExactLabel) {
  App app("app.test");
  app.add_window(std::make_shared<Window>("main", std::make_shared<VirtualWindow>()));
  EXPECT_NE(app.get_window("main"), nullptr);
  EXPECT_EQ(app.get_window("Main"), nullptr);
  EXPECT_EQ(app.get_window("main "), nullptr);
}

TEST(EventBusTest, DeliversInOrderWithoutBlockingTheEmitter) {
  EventBus bus;
  std::vector<std::string> seen;
  std::promise<void> release;
  auto released = release.get_future().share();
  // A page slower than the ceiling: an emitter that waited for it would be held past it.
  const auto start = std::chrono::steady_clock::now();
  // The wait ends by itself 30 seconds past the ceiling. An emit that waited for the listener
  // would therefore fail the time check below instead of hanging the test.
  const auto page_wakes = start + test_support::kLoadedCeiling + 30s;
  bus.listen([&](const std::string& name, const std::string& payload) {
    released.wait_until(page_wakes);
    // Written without a lock, so `seen` may be read only after flush() has returned.
    seen.push_back(name + "=" + payload);
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(bus.emit("ai-subtask:progress", {{"n", i}}));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::kLoadedCeiling) << "an emit waited for the page";
  // Comes after the time check, so the listener was still held back while all 100 events were
  // emitted.
  release.set_value();
  bus.flush();
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), "ai-subtask:progress={\"n\":0}");
  EXPECT_EQ(seen.back(), "ai-subtask:progress={\"n\":99}");
}

TEST(EventBusTest, RefusesMalformedNamesAndEventsAfterShutdown) {
  // The last name ends in the first byte of a two-byte UTF-8 letter. The list below has the same
  // byte completed by \xa9, which makes it valid.
  for (const char* name : {"", "log message", "a.b", "ev\n", "caf\xc3"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
  // Letters beyond ASCII are letters too.
  for (const char* name : {"log:message", "ai-subtitles:group-created", "a/b_c-1", "caf\xc3\xa9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  EventBus bus;
  int delivered = 0;
  std::string payload;
  bus.listen([&](const std::string&, const std::string& text) {
    ++delivered;
    payload = text;
  });
  EXPECT_FALSE(bus.emit("bad name", nullptr));
  EXPECT_TRUE(bus.emit_text("queued", R"({"z":1,"a":2})"));
  // The counters are plain variables, so they are read only after shutdown() has delivered the
  // queue.
  bus.shutdown();
  EXPECT_EQ(delivered, 1);                 // what was queued still went out
  EXPECT_EQ(payload, R"({"z":1,"a":2})");  // text payloads keep their member order
  EXPECT_FALSE(bus.emit("late", nullptr));
}

TEST(ResponderTest, FirstAnswerWinsAndAForgottenAnswerIsARejection) {
  std::vector<Answer> answers;
  {
    // Copies share one answer: the copy resolves first, so the rejection through the original is
    // dropped. The braces end the scope, and as an answer was given, destruction adds none.
    Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
    const Responder copy = responder;
    copy.resolve("first");
    responder.reject("second");
  }
  {
    // Goes out of scope unanswered, and that is what sends the rejection.
    Responder forgotten([&](Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  // A resolved string is kept as JSON text, hence the quotes inside it.
  EXPECT_EQ(answers[0]->text, "\"first\"");
  EXPECT_EQ(answers[1].error(), "command ended without an answer");
}

}  // namespace
}  // namespace vexorant::shell
