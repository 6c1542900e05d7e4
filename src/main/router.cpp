// The command table and its dispatch.
#include "main/router.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/scheduler/pool_pass.hpp"
#include "commands/ai_subtitles/scheduler/retry_cancel_commands.hpp"
#include "commands/ai_subtitles/store/create_task_group.hpp"
#include "commands/ai_subtitles/store/group_commands.hpp"
#include "commands/api_keys/key_commands.hpp"
#include "commands/api_keys/key_test_commands.hpp"
#include "commands/environment/environment_check.hpp"
#include "commands/subtitle_burn/cue_preview.hpp"
#include "commands/subtitle_burn/font_list_command.hpp"
#include "commands/subtitle_refine/retired_refine_command.hpp"
#include "commands/system/frontend_log.hpp"
#include "commands/system/opener_commands.hpp"
#include "commands/system/settings_commands.hpp"
#include "commands/system/task_status.hpp"
#include "commands/system/version_info.hpp"
#include "commands/updater/connectivity_probe.hpp"
#include "commands/updater/env_proxy.hpp"
#include "commands/updater/install_command.hpp"
#include "commands/updater/pending_update.hpp"
#include "commands/updater/update_commands.hpp"
#include "commands/updater/updater_settings.hpp"
#include "commands/video_transcript/transcript_command.hpp"
#include "json/api_response.hpp"
#include "main/command_stop.hpp"
#include "main/route_args.hpp"
#include "media/media_probe.hpp"
#include "model/app_settings.hpp"
#include "model/command_requests.hpp"
#include "runtime/runtime.hpp"
#include "shell/channel.hpp"

namespace vexorant::main {

namespace {

using shell::AppHandle;
using shell::Invoke;
namespace keys = commands::api_keys;
namespace sys = commands::system;
using Text = std::string;
using OptionalText = std::optional<std::string>;
namespace updates = commands::updater;

// Routes a page call by name to the function that answers it. A call passes the access check, then
// the shell's services, then a search of the fixed table kCommands, whose entry says whether the
// body runs on the calling thread or as a runtime task. Bodies decode their arguments with
// with_args, run the command and answer through the call's responder; small helpers turn each kind
// of result into a resolve or a reject. The return value of invoke_handler tells its caller
// whether the call was taken, so that an unknown name still gets an answer.
enum class Runs { main_thread, task };

// The body is a plain function pointer, which keeps the table constexpr but means an entry's
// lambda cannot capture anything; what it needs must come from app and call.
struct Command {
  std::string_view name;
  Runs runs;
  void (*body)(const AppHandle& app, const Invoke& call);
};

// Answers a command whose body sends the envelope with a result and rejects the call with
// the failure's text otherwise.
template <class Data>
void answer_reply(const Invoke& call, const std::expected<json::ApiResponse<Data>, std::string>& reply) {
  if (reply) {
    call.responder.resolve_text(json::write_api_response(*reply));
  } else {
    call.responder.reject(reply.error());
  }
}

// Answers a command whose body always ends in an envelope.
template <class Data>
void answer_envelope(const Invoke& call, const json::ApiResponse<Data>& reply) {
  call.responder.resolve_text(json::write_api_response(reply));
}

// A command whose body takes the decoded arguments and returns such a reply.
template <auto Body, class... Specs>
void reply_command(const Invoke& call, Specs... specs) {
  // Body is a template argument, so it has no access to the application handle; commands that need
  // app call with_args themselves. The decoded values reach Body in the order of specs.
  with_args(
      call, [&call](auto&&... args) { answer_reply(call, Body(args...)); }, specs...);
}

void greet(const AppHandle&, const Invoke& call) {
  with_args(
      call, [&call](Text name) { call.responder.resolve(greeting(name)); }, Required<Text>{"name"});
}

void clear_downloaded_update(const AppHandle& app, const Invoke& call) {
  // Missing state counts as nothing to clear, so the page gets null either way. Compare
  // with_pending_state, which rejects the call in that case.
  if (auto state = app->state<commands::updater::PendingUpdateState>()) {
    commands::updater::clear_pending_update(*state);
  }
  call.responder.resolve(nullptr);
}

// Answers an update command: its value (an UpdateInfo or null) or its code text.
void answer_update(const Invoke& call, const updates::UpdateReply& reply) {
  // The reply has two layers: the outer one separates a failure from an answer, the inner one an
  // update from none. Testing only the outer layer would dereference an empty value when there is
  // no update.
  if (!reply) {
    call.responder.reject(reply.error());
  } else if (*reply) {
    call.responder.resolve_text(json::write_text(**reply));
  } else {
    call.responder.resolve(nullptr);
  }
}

// Runs `body` with the managed pending-update state; an application that never
// registered one rejects the call.
template <class Body>
void with_pending_state(const AppHandle& app, const Invoke& call, Body&& body) {
  // Looked up on each call, after the arguments have been decoded, so a call with bad arguments
  // gets the decoding error even when the state is missing too.
  const auto state = app->state<updates::PendingUpdateState>();
  if (!state) {
    call.responder.reject("state not managed for command " + call.command);
    return;
  }
  std::forward<Body>(body)(*state);
}

// The order here is also the order routed_commands reports. Names must be unique, because the
// search stops at the first match and a second entry of the same name would never run. A new
// command also needs the count raised in the assertion below and in the array type of
// routed_commands.
constexpr Command kCommands[] = {
    {"greet", Runs::main_thread, &greet},
    {"clear_downloaded_update", Runs::main_thread, &clear_downloaded_update},
    {"create_ai_task_group", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       // The request is taken by value so that it can be moved on into create_task_group. That
       // command's result is written straight as an envelope, so a rejection here comes only from
       // decoding.
       with_args(
           c,
           [&](model::CreateTaskGroupRequest req) {
             c.responder.resolve_text(
                 json::write_api_response(commands::ai_subtitles::create_task_group(app, std::move(req))));
           },
           Required<model::CreateTaskGroupRequest>{"req"});
     }},
    {"list_ai_task_groups", Runs::task,
     [](const AppHandle& app, const Invoke& c) { answer_reply(c, commands::ai_subtitles::list_ai_task_groups(app)); }},
    {"get_ai_task_group", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       // Capturing app and c by reference is sound because with_args calls the body before it
       // returns; a body that kept them for later work would need copies.
       with_args(
           c, [&](const Text& group_id) { answer_reply(c, commands::ai_subtitles::get_ai_task_group(app, group_id)); },
           Required<Text>{"groupId"});
     }},
    {"delete_ai_task_group", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c,
           [&](const Text& group_id) { answer_reply(c, commands::ai_subtitles::delete_ai_task_group(app, group_id)); },
           Required<Text>{"groupId"});
     }},
    {"start_ai_scheduler", Runs::task,
     [](const AppHandle& app, const Invoke& c) { answer_reply(c, commands::ai_subtitles::start_ai_scheduler(app)); }},
    {"retry_ai_subtask", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c,
           [&](const Text& subtask_id) { answer_reply(c, commands::ai_subtitles::retry_ai_subtask(app, subtask_id)); },
           Required<Text>{"subtaskId"});
     }},
    {"cancel_ai_task_group", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c,
           [&](const Text& group_id) { answer_reply(c, commands::ai_subtitles::cancel_ai_task_group(app, group_id)); },
           Required<Text>{"groupId"});
     }},
    {"save_api_key", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       // Both parameters are Text, so swapping the two specs would still compile and pass the key
       // as the provider. The specs must follow the lambda's parameter order.
       reply_command<[](const Text& provider, const Text& key) { return keys::save_api_key(provider, key); }>(
           c, Required<Text>{"provider"}, Required<Text>{"key"});
     }},
    {"delete_api_key", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       reply_command<[](const Text& provider) { return keys::delete_api_key(provider); }>(c,
                                                                                          Required<Text>{"provider"});
     }},
    {"get_api_key_status", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       reply_command<[](const Text& provider) { return keys::get_api_key_status(provider); }>(
           c, Required<Text>{"provider"});
     }},
    {"test_groq_api_key", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       // Optional hands the command a std::optional, so the case of no key is decided in
       // test_groq_api_key and not by the router.
       reply_command<[](const OptionalText& key) { return keys::test_groq_api_key(key); }>(c, Optional<Text>{"key"});
     }},
    {"test_openai_api_key", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       reply_command<[](const OptionalText& key) { return keys::test_openai_api_key(key); }>(c, Optional<Text>{"key"});
     }},
    {"test_gemini_api_key", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       reply_command<[](const OptionalText& key) { return keys::test_gemini_api_key(key); }>(c, Optional<Text>{"key"});
     }},
    {"probe_media", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c, [&](const Text& path) { answer_envelope(c, media::probe_media(path)); }, Required<Text>{"path"});
     }},
    {"refine_subtitles", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       // The request is still decoded first, so a malformed one is answered with the decoding
       // error and only a well-formed one with the fixed refusal.
       with_args(
           c,
           [&](const model::RefineSubtitlesRequest& req) {
             // Retired: it always refuses with its fixed text.
             c.responder.reject(commands::subtitle_refine::refine_subtitles(req).error());
           },
           Required<model::RefineSubtitlesRequest>{"req"});
     }},
    {"generate_transcript", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c,
           [&](const model::GenerateTranscriptRequest& req) {
             // The token is the process-wide one that stop_commands triggers on exit, before the
             // runtime shuts down. Without it a stalled request could keep this task, and with it
             // the exit, waiting.
             answer_reply(c, commands::video_transcript::generate_transcript(req, {.stop = command_stop_token()}));
           },
           Required<model::GenerateTranscriptRequest>{"req"});
     }},
    {"load_subtitle_burn_cues", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c,
           [&](const model::LoadSubtitleBurnCuesRequest& req) {
             answer_envelope(c, commands::subtitle_burn::load_subtitle_burn_cues(req));
           },
           Required<model::LoadSubtitleBurnCuesRequest>{"req"});
     }},
    {"list_subtitle_burn_fonts", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       answer_envelope(c, commands::subtitle_burn::list_subtitle_burn_fonts());
     }},
    {"open_file", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c, [&](const Text& path) { answer_envelope(c, sys::open_file(*app, path)); }, Required<Text>{"path"});
     }},
    {"reveal_item_in_dir", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c, [&](const Text& path) { answer_envelope(c, sys::reveal_item_in_dir(*app, path)); },
           Required<Text>{"path"});
     }},
    {"open_external_url", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c, [&](const Text& url) { answer_envelope(c, sys::open_external_url(*app, url)); }, Required<Text>{"url"});
     }},
    {"log_frontend_event", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c, [&](const model::FrontendLogEvent& event) { answer_envelope(c, sys::log_frontend_event(event)); },
           Required<model::FrontendLogEvent>{"event"});
     }},
    {"get_settings", Runs::task, [](const AppHandle&, const Invoke& c) { answer_envelope(c, sys::get_settings()); }},
    {"update_settings", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c, [&](const model::AppSettings& settings) { answer_envelope(c, sys::update_settings(settings)); },
           Required<model::AppSettings>{"settings"});
     }},
    {"get_system_info", Runs::task,
     [](const AppHandle&, const Invoke& c) { answer_envelope(c, sys::get_system_info()); }},
    {"get_app_version_info", Runs::task,
     [](const AppHandle&, const Invoke& c) { answer_envelope(c, sys::get_app_version_info()); }},
    {"check_environment", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       // The optional keeps three cases apart for the command: true, false and not given.
       with_args(
           c,
           [&](const std::optional<bool>& force) {
             answer_envelope(c, commands::environment::check_environment(force));
           },
           Optional<bool>{"force"});
     }},
    {"get_task_status", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c, [&](const Text& task_id) { answer_envelope(c, sys::get_task_status(task_id)); },
           Required<Text>{"taskId"});
     }},
    {"cancel_task", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       with_args(
           c, [&](const Text& task_id) { answer_envelope(c, sys::cancel_task(task_id)); }, Required<Text>{"taskId"});
     }},
    // The update options alone refuse a member their text repeats; every other argument
    // keeps the last value of a repeated name.
    {"check_latest_update", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       // A text such as {"a":1,"a":2} inside the options is refused here, where a Required
       // argument would take 2.
       with_args(
           c,
           [&](const model::UpdateRequestOptions& options) {
             answer_update(c, updates::check_latest_update(app, options, updates::configured_updater_settings(),
                                                           command_stop_token()));
           },
           StrictRequired<model::UpdateRequestOptions>{"options"});
     }},
    {"download_latest_update", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       // Options are decoded before the channel id, so when both are bad the page sees the error
       // about the options.
       with_args(
           c,
           [&](const model::UpdateRequestOptions& options, shell::ChannelId on_event) {
             // The channel is built inside this body, so none is made for a call that is rejected
             // because the state is missing.
             with_pending_state(app, c, [&](updates::PendingUpdateState& state) {
               answer_update(
                   c, updates::download_latest_update(app, state, options, shell::Channel(app, on_event),
                                                      updates::configured_updater_settings(), command_stop_token()));
             });
           },
           StrictRequired<model::UpdateRequestOptions>{"options"}, Required<shell::ChannelId>{"onEvent"});
     }},
    {"install_downloaded_update", Runs::task,
     [](const AppHandle& app, const Invoke& c) {
       with_args(
           c,
           [&](const OptionalText& expected_version) {
             with_pending_state(app, c, [&](updates::PendingUpdateState& state) {
               // Success carries no value of its own, so the page gets null; a failure's text is
               // moved into the rejection, as installed is not used again.
               if (auto installed = updates::install_downloaded_update(*app, state, expected_version); installed) {
                 c.responder.resolve(nullptr);
               } else {
                 c.responder.reject(std::move(installed.error()));
               }
             });
           },
           Optional<Text>{"expectedVersion"});
     }},
    {"get_updater_network_config", Runs::task,
     [](const AppHandle&, const Invoke& c) { answer_envelope(c, updates::get_updater_network_config()); }},
    {"probe_updater_connectivity", Runs::task,
     [](const AppHandle&, const Invoke& c) {
       // Takes no arguments, so nothing can be rejected before it runs; the exit's stop token is
       // passed so that a hanging probe does not delay shutdown.
       answer_envelope(c, updates::probe_updater_connectivity(command_stop_token()));
     }},
};

// Ties the table to the fixed array size in routed_commands: with 37 entries the copy there would
// write past the end, with 35 it would leave an empty name last.
static_assert(std::size(kCommands) == 36);

}  // namespace

std::string greeting(std::string_view name) { return fmt::format("Hello, {}! You've been greeted from C++!", name); }

const std::array<std::string_view, 36>& routed_commands() {
  // Built once, on the first call, and then shared; the language makes that first initialisation
  // thread-safe. The views refer to string literals in the table, so they stay valid for the whole
  // run.
  static const auto names = [] {
    std::array<std::string_view, 36> out{};
    // The member pointer serves as the transform's function and picks the name out of each entry.
    std::ranges::transform(kCommands, out.begin(), &Command::name);
    return out;
  }();
  return names;
}

bool invoke_handler(const AppHandle& app, Invoke& call) {
  // The comparison is exact and case-sensitive: "greet" matches the first entry, "Greet" matches
  // none.
  const auto* command =
      std::ranges::find_if(kCommands, [&call](const Command& entry) { return entry.name == call.command; });
  // Returning before anything is moved leaves the call whole, which handle_page_call relies on to
  // name the command in its rejection.
  if (command == std::end(kCommands)) {
    return false;
  }
  if (command->runs == Runs::main_thread) {
    // Runs on the caller's thread and finishes before this returns, so such a body holds up that
    // thread for as long as it takes; slow work belongs under Runs::task.
    command->body(app, call);
    return true;
  }
  // A call that no thread can take is answered at once rather than left waiting for ever.
  const shell::Responder responder = call.responder;
  // The task owns its own copy of the handle and the moved call, since the caller's references may
  // be gone by the time it runs. The responder is copied beforehand because the call is given away
  // here whether or not a thread takes it.
  if (auto taken = runtime::Runtime::global().spawn_detached(
          [app, call = std::move(call), body = command->body] { body(app, call); });
      !taken) {
    responder.reject(std::move(taken.error()));
  }
  // True also after a failed spawn, since that call has been answered above; false would make
  // handle_page_call reject it a second time, from a call already moved away.
  return true;
}

void handle_page_call(const AppHandle& app, const shell::AccessList& access, Invoke call,
                      const ServiceHandler& services) {
  // Comes first so that a refused call reaches neither a service nor the command table.
  if (auto granted = shell::check_access(access, call); !granted) {
    call.responder.reject(std::move(granted.error()));
    return;
  }
  // Services are asked before the table, so a name known to both goes to the service. Returning
  // true means the service has taken over the answer; an empty handler skips this step.
  if (services && services(call)) {
    return;
  }
  if (!invoke_handler(app, call)) {
    // Reached only when no service and no table entry took the call, so this is its one answer;
    // without it the page would wait for a reply that never comes.
    call.responder.reject("Command " + call.command + " not found");
  }
}

}  // namespace vexorant::main
