// Page calls through the real access check and command router.
#include "main/router.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "config/command_access.hpp"
#include "json/io.hpp"
#include "support/case_names.hpp"

namespace vexorant::main {
namespace {

struct CallCase {
  std::string name;
  std::string command;
  shell::Payload payload;
  // The arguments' text, as a host that received text hands it on.
  std::optional<std::string> args_text = std::nullopt;
  std::string window = "main";
  shell::Origin origin = shell::Origin::local;
  // The answer: JSON text on success, or the rejection text.
  std::string expected_text;
  bool expected_ok = true;
  TEST_CASE_PRINTS_NAME(CallCase, command)
};

shell::Answer call(const CallCase& c) {
  static const shell::AccessList access = config::command_access_list();
  static const auto app = std::make_shared<shell::App>("app.test");
  std::promise<shell::Answer> answered;
  auto answer = answered.get_future();
  shell::Invoke invoke{
      .command = c.command,
      .payload = c.payload,
      .args_text = c.args_text,
      .window_label = c.window,
      .webview_label = c.window,
      .origin = c.origin,
      .origin_url = c.origin == shell::Origin::remote ? "https://example.invalid/" : "",
      .responder = shell::Responder([&answered](shell::Answer a) { answered.set_value(std::move(a)); })};
  handle_page_call(app, access, std::move(invoke));
  return answer.get();
}

class PageCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(PageCallTest, AnswersAsThePageExpects) {
  const auto& c = GetParam();
  const auto answer = call(c);
  ASSERT_EQ(answer.has_value(), c.expected_ok) << (answer ? answer->text : answer.error());
  EXPECT_EQ(answer ? answer->text : answer.error(), c.expected_text);
}

const std::string kVersionInfo =
    R"({"success":true,"data":{"version":"0.8.10","build_stamp":null,"display_version":"0.8.10"},"error":null})";

INSTANTIATE_TEST_SUITE_P(
    Calls, PageCallTest,
    ::testing::Values(
        CallCase{.name = "Greet",
                 .command = "greet",
                 .payload = nlohmann::json{{"name", "Ada"}},
                 .expected_text = R"("Hello, Ada! You've been greeted from C++!")"},
        CallCase{.name = "GreetEmptyName",
                 .command = "greet",
                 .payload = nlohmann::json{{"name", ""}},
                 .expected_text = R"("Hello, ! You've been greeted from C++!")"},
        CallCase{.name = "MiscasedName",
                 .command = "Greet",
                 .payload = nlohmann::json{{"name", "a"}},
                 .expected_text = "Command Greet not allowed by ACL",
                 .expected_ok = false},
        CallCase{.name = "TrailingBlank",
                 .command = "greet ",
                 .payload = nlohmann::json{{"name", "a"}},
                 .expected_text = "Command greet  not allowed by ACL",
                 .expected_ok = false},
        CallCase{.name = "RemoteOrigin",
                 .command = "greet",
                 .payload = nlohmann::json{{"name", "a"}},
                 .origin = shell::Origin::remote,
                 .expected_text = "Command greet not allowed by ACL",
                 .expected_ok = false},
        CallCase{.name = "OtherWindow",
                 .command = "greet",
                 .payload = nlohmann::json{{"name", "a"}},
                 .window = "settings",
                 .expected_text = "Command greet not allowed by ACL",
                 .expected_ok = false},
        CallCase{.name = "MissingKey",
                 .command = "get_ai_task_group",
                 .payload = nlohmann::json::object(),
                 .expected_text = "invalid args `groupId` for command `get_ai_task_group`: command "
                                  "get_ai_task_group missing required key groupId",
                 .expected_ok = false},
        CallCase{
            .name = "WrongType",
            .command = "greet",
            .payload = nlohmann::json{{"name", 5}},
            .expected_text = "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string",
            .expected_ok = false},
        CallCase{.name = "NullForRequiredKey",
                 .command = "greet",
                 .payload = nlohmann::json{{"name", nullptr}},
                 .expected_text = "invalid args `name` for command `greet`: invalid type: null, expected a string",
                 .expected_ok = false},
        CallCase{.name = "BytesPayload",
                 .command = "greet",
                 .payload = std::vector<std::uint8_t>{1, 2, 3},
                 .expected_text = "invalid args `name` for command `greet`: command greet expected a value for key "
                                  "name but the IPC call used a bytes payload",
                 .expected_ok = false},
        // A null or absent key reaches the body, which then tests the stored key (none here).
        CallCase{.name = "OptionalKeyNull",
                 .command = "test_groq_api_key",
                 .payload = nlohmann::json{{"key", nullptr}},
                 .expected_text = "No Groq API key configured",
                 .expected_ok = false},
        CallCase{.name = "OptionalKeyAbsent",
                 .command = "test_groq_api_key",
                 .payload = nlohmann::json::object(),
                 .expected_text = "No Groq API key configured",
                 .expected_ok = false},
        CallCase{.name = "OptionalKeyOfTheWrongType",
                 .command = "test_groq_api_key",
                 .payload = nlohmann::json{{"key", true}},
                 .expected_text = "invalid args `key` for command `test_groq_api_key`: invalid type: boolean `true`, "
                                  "expected a string",
                 .expected_ok = false},
        CallCase{.name = "RetiredRefinement",
                 .command = "refine_subtitles",
                 .payload = nlohmann::json{{"req", {{"input_path", "/m/a.srt"}}}},
                 .expected_text = "This feature has been deprecated. Subtitle refinement is now integrated into the "
                                  "transcription workflow. Please use the AI Transcription module to transcribe and "
                                  "refine subtitles in one step.",
                 .expected_ok = false},
        CallCase{.name = "TaskCommandWithoutArguments",
                 .command = "get_app_version_info",
                 .payload = nlohmann::json::object(),
                 .expected_text = kVersionInfo},
        // Request records that do not read: the reader's error in the router's argument text.
        CallCase{.name = "RequestWithoutSubtasks",
                 .command = "create_ai_task_group",
                 .payload = nlohmann::json{{"req", {{"source_file", "/m/a.mp4"}, {"source_type", "media"}}}},
                 .expected_text = "invalid args `req` for command `create_ai_task_group`: missing field `subtasks`",
                 .expected_ok = false},
        CallCase{.name = "RequestWithAnUnknownSourceType",
                 .command = "create_ai_task_group",
                 .payload = nlohmann::json::parse(R"({"req":{"source_file":"a","source_type":"video","subtasks":[]}})"),
                 .expected_text = "invalid args `req` for command `create_ai_task_group`: unknown variant `video`, "
                                  "expected one of `media`, `subtitle`, `subtitle_burn`",
                 .expected_ok = false},
        CallCase{.name = "RequestKeyMissing",
                 .command = "check_latest_update",
                 .payload = nlohmann::json::object(),
                 .expected_text = "invalid args `options` for command `check_latest_update`: command "
                                  "check_latest_update missing required key options",
                 .expected_ok = false},
        CallCase{.name = "RequestTimeoutAsText",
                 .command = "download_latest_update",
                 .payload = nlohmann::json::parse(R"({"options":{"timeoutMs":"30000"},"onEvent":1})"),
                 .expected_text = "invalid args `options` for command `download_latest_update`: invalid type: "
                                  "string \"30000\", expected u64",
                 .expected_ok = false},
        // The update options refuse only their own member given twice: a repeated member
        // they ignore passes, and the next argument is read.
        CallCase{.name = "RequestTimeoutGivenTwice",
                 .command = "download_latest_update",
                 .payload = nlohmann::json::parse(R"({"options":{"timeoutMs":2},"onEvent":1})"),
                 .args_text = R"({"options":{"timeoutMs":1,"timeoutMs":2},"onEvent":1})",
                 .expected_text = "invalid args `options` for command `download_latest_update`: duplicate field "
                                  "`timeoutMs`",
                 .expected_ok = false},
        CallCase{.name = "RequestWithAnIgnoredMemberGivenTwice",
                 .command = "download_latest_update",
                 .payload = nlohmann::json::parse(R"({"options":{"timeoutMs":1,"x":{"y":2}}})"),
                 .args_text = R"({"options":{"timeoutMs":1,"x":{"y":1,"y":2},"x":{"y":2}}})",
                 .expected_text = "invalid args `onEvent` for command `download_latest_update`: command "
                                  "download_latest_update missing required key onEvent",
                 .expected_ok = false},
        CallCase{.name = "SettingsWithAModeInOtherCase",
                 .command = "update_settings",
                 .payload = nlohmann::json::parse(R"({"settings":{"general":{"theme":{"mode":"Dark"}}}})"),
                 .expected_text = "invalid args `settings` for command `update_settings`: unknown variant `Dark`, "
                                  "expected one of `light`, `dark`, `system`",
                 .expected_ok = false},
        CallCase{.name = "NullLogEvent",
                 .command = "log_frontend_event",
                 .payload = nlohmann::json{{"event", nullptr}},
                 .expected_text = "invalid args `event` for command `log_frontend_event`: invalid type: null, "
                                  "expected struct FrontendLogEvent",
                 .expected_ok = false},
        CallCase{.name = "TranscriptRequestWithNullTitle",
                 .command = "generate_transcript",
                 .payload = nlohmann::json::parse(R"({"req":{"verbose_json_path":"/a.json","video_title":null}})"),
                 .expected_text = "invalid args `req` for command `generate_transcript`: invalid type: null, "
                                  "expected a string",
                 .expected_ok = false},
        CallCase{.name = "ClearDownloadedUpdate",
                 .command = "clear_downloaded_update",
                 .payload = nlohmann::json::object(),
                 .expected_text = "null"}),
    test_support::CaseName{});

TEST(RouterTest, TakesExactlyTheCommandsTheAccessListGrants) {
  std::vector<std::string_view> routed(routed_commands().begin(), routed_commands().end());
  std::vector<std::string_view> granted(config::kApplicationCommands.begin(), config::kApplicationCommands.end());
  std::ranges::sort(routed);
  EXPECT_EQ(routed, granted);
}

TEST(RouterTest, AnUnroutedButGrantedNameIsNotFound) {
  shell::AccessList access = config::command_access_list();
  access.allowed.emplace("plugin:window|start_dragging", access.allowed.at("greet"));
  const auto app = std::make_shared<shell::App>("app.test");
  std::string rejection;
  handle_page_call(app, access,
                   {.command = "plugin:window|start_dragging",
                    .responder = shell::Responder([&](shell::Answer a) { rejection = a ? "" : a.error(); })});
  EXPECT_EQ(rejection, "Command plugin:window|start_dragging not found");
}

}  // namespace
}  // namespace vexorant::main
