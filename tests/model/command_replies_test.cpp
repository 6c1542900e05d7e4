// The written forms of the command reply records inside the reply envelope: members in
// order, null for absent values, the members left out when absent, and empty lists.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/api_response.hpp"
#include "model/command_replies.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using test::WrittenCase;

// Builds the actual text of a case by wrapping the record in a successful envelope and writing it.
// `Data` is deduced from the argument, so a single record comes out as an object under `data`,
// while a `std::vector<SubtitleBurnFont>` comes out as an array. Expected texts of cases built
// this way open with `{"success":true,"data":` and close with the envelope's own `"error":null}`,
// which is separate from an `error` member inside the data.
template <class Data>
std::string ok(Data data) {
  // The parameter is held by value, so moving from it gives up only this function's own object.
  // The explicit `ApiResponse<Data>` fixes the payload type, because the envelope's `ok` takes
  // just the payload and this helper shares its name.
  return json::write_api_response(json::ApiResponse<Data>::ok(std::move(data)));
}

// Holds no state, since each parameter already carries both the produced and the expected text.
// The `ok(...)` calls run while gtest evaluates the parameter list, before any test body starts. A
// crash or an uncaught exception in the writer would therefore stop the whole program at that
// point instead of failing one named case.
class ReplyText : public testing::TestWithParam<WrittenCase> {};

// Compares complete strings, so member order, spacing and number form all count. `120.0` written
// as `120`, or one space after a colon, would fail even though the JSON means the same.
TEST_P(ReplyText, IsExact) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// The values stand in the order installed, version, path, error, as the Environment case shows.
// Here the two absent strings must come out as `null` rather than being left out, next to a
// present error.
const ToolStatus kMissingTool{false, std::nullopt, std::nullopt, "ffmpeg not found"};
// The reverse of the record above, with version and path present and error absent. Placing both in
// one `EnvironmentStatus` shows that the first is written under `ffmpeg` and the second under
// `ffprobe`.
const ToolStatus kRanTool{true, "6.0-1", "/usr/bin/ffprobe", std::nullopt};

// Absent values follow two rules that must not be mixed: `build_stamp` or `duration` becomes
// `null`, while `postscript_name`, `style_name` and `ass_content` disappear. Only absence removes
// `ass_content`, so an empty string is still written as `""`. Infinity and NaN have no JSON form
// and become `null`, yet a file size of 0 stays `0`. Names differ by record too: `proxySet` in the
// network config, `proxy_set` in the probe. In raw expected strings `\n` is a backslash and an n,
// the escape for the real newline in the cue. TaskStates bypasses the envelope.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyText,
    testing::Values(
        WrittenCase{"VersionInfo", ok(AppVersionInfo{"1.4.0", std::nullopt, "1.4.0"}),
                    R"({"success":true,"data":{"version":"1.4.0","build_stamp":null,"display_version":"1.4.0"},)"
                    R"("error":null})"},
        WrittenCase{"Environment", ok(EnvironmentStatus{kMissingTool, kRanTool}),
                    R"({"success":true,"data":{"ffmpeg":{"installed":false,"version":null,"path":null,)"
                    R"("error":"ffmpeg not found"},"ffprobe":{"installed":true,"version":"6.0-1",)"
                    R"("path":"/usr/bin/ffprobe","error":null}},"error":null})"},
        WrittenCase{"ProbeWithoutDuration", ok(ProbeMediaResponse{std::nullopt, 1048576}),
                    R"({"success":true,"data":{"duration":null,"file_size":1048576},"error":null})"},
        WrittenCase{"ProbeWithNonFiniteDuration",
                    ok(ProbeMediaResponse{std::numeric_limits<double>::infinity(), std::nullopt}),
                    R"({"success":true,"data":{"duration":null,"file_size":null},"error":null})"},
        WrittenCase{"ProbeWithDuration", ok(ProbeMediaResponse{120.0, 0}),
                    R"({"success":true,"data":{"duration":120.0,"file_size":0},"error":null})"},
        WrittenCase{"FontCatalogue",
                    ok(std::vector<SubtitleBurnFont>{{"system:/f/a.ttf#0",
                                                      "Noto Sans",
                                                      "Noto Sans",
                                                      BurnInFontSource::system,
                                                      "/f/a.ttf",
                                                      0,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {}},
                                                     {"user:/u/b.ttc#2",
                                                      "Ming",
                                                      "Ming Bold",
                                                      BurnInFontSource::user,
                                                      "/u/b.ttc",
                                                      2,
                                                      "Ming-Bold",
                                                      "Bold",
                                                      {"明體", "Ming"}}}),
                    R"({"success":true,"data":[{"id":"system:/f/a.ttf#0","family":"Noto Sans",)"
                    R"("display_name":"Noto Sans","source":"system","path":"/f/a.ttf","font_index":0,)"
                    R"("search_names":[]},{"id":"user:/u/b.ttc#2","family":"Ming","display_name":"Ming Bold",)"
                    R"("source":"user","path":"/u/b.ttc","font_index":2,"postscript_name":"Ming-Bold",)"
                    R"("style_name":"Bold","search_names":["明體","Ming"]}],"error":null})"},
        WrittenCase{"EmptyFontCatalogue", ok(std::vector<SubtitleBurnFont>{}),
                    R"({"success":true,"data":[],"error":null})"},
        WrittenCase{"SrtCues", ok(LoadSubtitleBurnCuesResponse{{{0.5, 2.0, "a\nb"}}, "srt", false, std::nullopt}),
                    R"({"success":true,"data":{"cues":[{"start":0.5,"end":2.0,"text":"a\nb"}],"format":"srt",)"
                    R"("styled":false},"error":null})"},
        WrittenCase{"EmptyAssFile", ok(LoadSubtitleBurnCuesResponse{{}, "ass", true, ""}),
                    R"({"success":true,"data":{"cues":[],"format":"ass","styled":true,"ass_content":""},)"
                    R"("error":null})"},
        WrittenCase{"NonFiniteCueTime",
                    ok(LoadSubtitleBurnCuesResponse{
                        {{std::numeric_limits<double>::quiet_NaN(), 1.0, ""}}, "vtt", false, std::nullopt}),
                    R"({"success":true,"data":{"cues":[{"start":null,"end":1.0,"text":""}],"format":"vtt",)"
                    R"("styled":false},"error":null})"},
        WrittenCase{"NoProxy", ok(UpdaterNetworkConfig{false, "none"}),
                    R"({"success":true,"data":{"proxySet":false,"source":"none"},"error":null})"},
        WrittenCase{"ProxyFromTheEnvironment", ok(UpdaterNetworkConfig{true, "env:HTTPS_PROXY"}),
                    R"({"success":true,"data":{"proxySet":true,"source":"env:HTTPS_PROXY"},"error":null})"},
        WrittenCase{"ProbeFailedBeforeAnswer",
                    ok(UpdaterConnectivityProbe{false,
                                                "https://updates.example/latest.json",
                                                15000,
                                                false,
                                                "none",
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt,
                                                "error sending request",
                                                {"error sending request", "connection refused"}}),
                    R"({"success":true,"data":{"ok":false,"url":"https://updates.example/latest.json",)"
                    R"("timeout_ms":15000,"proxy_set":false,"proxy_source":"none","status":null,)"
                    R"("content_length":null,"content_type":null,"error":"error sending request",)"
                    R"("error_chain":["error sending request","connection refused"]},"error":null})"},
        WrittenCase{"ProbeAnswered",
                    ok(UpdaterConnectivityProbe{true,
                                                "https://u/l.json",
                                                15000,
                                                true,
                                                "env:ALL_PROXY",
                                                200,
                                                512,
                                                "application/json",
                                                std::nullopt,
                                                {}}),
                    R"({"success":true,"data":{"ok":true,"url":"https://u/l.json","timeout_ms":15000,)"
                    R"("proxy_set":true,"proxy_source":"env:ALL_PROXY","status":200,"content_length":512,)"
                    R"("content_type":"application/json","error":null,"error_chain":[]},"error":null})"},
        WrittenCase{"TaskStatus",
                    ok(TaskStatusInfo{"t-1", "media", TaskState::running, 50.0, "Processing...",
                                      "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05+00:00"}),
                    R"({"success":true,"data":{"task_id":"t-1","task_type":"media","status":"running",)"
                    R"("progress":50.0,"message":"Processing...","created_at":"2026-01-02T03:04:05+00:00",)"
                    R"("updated_at":"2026-01-02T03:04:05+00:00"},"error":null})"},
        WrittenCase{"TaskStates",
                    json::write_text(std::vector<TaskState>{TaskState::pending, TaskState::running,
                                                            TaskState::completed, TaskState::failed}),
                    R"(["pending","running","completed","failed"])"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
