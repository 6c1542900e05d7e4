// The event-name rule over the page's event commands: one rule for listen, unlisten, emit
// and emit_to, letters and digits in the Unicode sense, and the same refusal text for every
// other character. The back end's own emits follow the same rule.
#include "shell/event_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/event_bus.hpp"

namespace vexorant::shell {
namespace {

// Runs a table of event names through read_event_request for four commands and through
// is_valid_event_name, so that the two cannot drift apart. Further tests read the other members of
// each command and the refusal texts for missing ones, then send names through a real App to a
// listener. The result of read_event_request has two layers: the outer one is empty for a command
// that is no event command, the inner one holds the request or the refusal text.
struct NameCase {
  std::string_view why;
  std::string_view name;
  bool accepted;
};

// Non-ASCII names are spelled as UTF-8 bytes. Number characters pass even when they are not
// decimal digits, as the superscript two does, but a combining mark is refused even after a
// letter. The overlong slash is refused for its encoding, since a plain "/" passes in the first
// row. The no-break space literal is split because "b" is a hex digit and would otherwise join the
// escape before it.
constexpr NameCase kNames[] = {
    {"ascii with every separator", "ai-subtitles:group/updated_2", true},
    {"german umlaut", "ereignis-\xC3\xA4", true},
    {"cyrillic", "\xD1\x81\xD0\xBE\xD0\xB1\xD1\x8B\xD1\x82\xD0\xB8\xD0\xB5", true},
    {"cjk ideographs", "\xE4\xBA\x8B\xE4\xBB\xB6:\xE5\xAE\x8C\xE6\x88\x90", true},
    {"digits only", "2024", true},
    {"arabic-indic digits", "\xD9\xA1\xD9\xA2", true},
    {"roman numeral letter number", "\xE2\x85\xA0", true},
    {"superscript two", "x\xC2\xB2", true},
    {"empty", "", false},
    {"space", "bad name", false},
    {"full stop", "bad.name", false},
    {"no-break space", "a\xC2\xA0" "b", false},
    {"emoji", "party-\xF0\x9F\x8E\x89", false},
    {"combining mark alone", "e\xCC\x81x", false},
    {"broken utf-8", "bad\xC3", false},
    {"overlong slash", "a\xC0\xAF", false},
};

// Gives each command the members it needs, so that in the name test only the name can cause a
// refusal.
nlohmann::json args_for(std::string_view command, std::string_view name) {
  nlohmann::json args{{"event", std::string(name)}, {"payload", {{"n", 1}}}};
  if (command == "listen") args["handler"] = 5;
  if (command == "unlisten") args["eventId"] = 5;
  if (command == "emit_to") args["target"] = "main";
  return args;
}

TEST(EventServiceTest, OneNameRuleForEveryCommand) {
  for (const std::string_view command : {"listen", "unlisten", "emit", "emit_to"}) {
    for (const NameCase& c : kNames) {
      SCOPED_TRACE(std::string(command) + ": " + std::string(c.why));
      const auto request = read_event_request(command, args_for(command, c.name));
      // A bad name must not empty the outer layer: the command is still recognised, and the
      // refusal sits in the inner one.
      ASSERT_TRUE(request.has_value());
      if (c.accepted) {
        ASSERT_TRUE(request->has_value()) << request->error();
        EXPECT_EQ((*request)->event, c.name);
      } else {
        ASSERT_FALSE(request->has_value());
        EXPECT_EQ(request->error(), kEventNameRule);
      }
      EXPECT_EQ(is_valid_event_name(c.name), c.accepted);
    }
  }
}

TEST(EventServiceTest, ReadsEachCommandsMembers) {
  using Kind = EventRequest::Kind;
  const auto listen = read_event_request("listen", args_for("listen", "a"));
  ASSERT_TRUE(listen && *listen);
  EXPECT_EQ((*listen)->kind, Kind::listen);
  EXPECT_EQ((*listen)->handler, 5u);

  // Parsed JSON stores 7 as an unsigned number, while the int 5 from args_for is stored as signed;
  // both must be read as an id.
  const auto parsed = read_event_request("unlisten", nlohmann::json::parse(R"({"event":"a","eventId":7})"));
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ((*parsed)->handler, 7u);
  // Unlike listen, unlisten accepts a missing id and leaves `handler` empty.
  const auto unnamed = read_event_request("unlisten", {{"event", "a"}});
  ASSERT_TRUE(unnamed && *unnamed);
  EXPECT_FALSE((*unnamed)->handler.has_value());

  const auto to_label = read_event_request("emit_to", args_for("emit_to", "a"));
  ASSERT_TRUE(to_label && *to_label);
  EXPECT_EQ((*to_label)->kind, Kind::emit_to);
  EXPECT_EQ((*to_label)->target, "main");
  EXPECT_EQ((*to_label)->payload, (nlohmann::json{{"n", 1}}));

  // A target may also be an object, whose `label` then becomes the target.
  const auto to_object =
      read_event_request("emit_to", {{"event", "a"}, {"target", {{"kind", "AnyLabel"}, {"label", "nowhere"}}}});
  ASSERT_TRUE(to_object && *to_object);
  EXPECT_EQ((*to_object)->target, "nowhere");

  const auto no_target = read_event_request("emit_to", {{"event", "a"}});
  ASSERT_TRUE(no_target && !*no_target);
  EXPECT_EQ(no_target->error(), "invalid args `target` for command `emit_to`: expected a window label");

  // A number alone is not enough: the handler id is unsigned, so -1 is refused.
  const auto negative = read_event_request("listen", {{"event", "a"}, {"handler", -1}});
  ASSERT_TRUE(negative && !*negative);
  const auto no_handler = read_event_request("listen", {{"event", "a"}});
  ASSERT_TRUE(no_handler && !*no_handler);
  EXPECT_EQ(no_handler->error(), "invalid args `handler` for command `listen`: expected a number");

  const auto no_event = read_event_request("emit", nlohmann::json::object());
  ASSERT_TRUE(no_event && !*no_event);
  EXPECT_EQ(no_event->error(), "invalid args `event` for command `emit`: expected a text");

  // The arguments are valid here, so only the unknown command can empty the outer layer.
  EXPECT_FALSE(read_event_request("emit_all", args_for("emit", "a")).has_value());
}

TEST(EventServiceTest, BackEndEmitsTakeUnicodeNames) {
  const AppHandle app = std::make_shared<App>("app.test");
  std::string seen;
  app->events().listen([&seen](const std::string& event, const std::string&) { seen += event + ";"; });
  EXPECT_TRUE(app->emit("ereignis-\xC3\xA4", nlohmann::json::object()));
  EXPECT_FALSE(app->emit("bad name", nlohmann::json::object()));
  // Flushing before the comparison means the check does not depend on emit having delivered by the
  // time it returns.
  app->events().flush();
  EXPECT_EQ(seen, "ereignis-\xC3\xA4;");
}

}  // namespace
}  // namespace vexorant::shell
