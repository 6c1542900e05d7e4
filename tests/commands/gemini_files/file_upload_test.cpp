// Uploads to a loopback Gemini file store: the multipart request on the wire, the URI of
// the reply, the error texts of every failure, the part's file name, and what the
// breaker hears.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/gemini_files/file_upload.hpp"
#include "commands/gemini_files/log_target.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/gemini_files_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::gemini_files {
namespace {

namespace breaker = gemini_circuit_breaker;
using fakes::GeminiStreamFake;
using fakes::Reply;
using test_support::LogCapture;

constexpr std::string_view kKey = "AIza-files-key";
const std::string kCounted = "Failed to call Gemini API: network down";

std::uint32_t failure_count() { return breaker::GeminiCircuitBreaker::global().state().failure_count; }

class FileUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gemini_.started());
    env_.set(std::string(GeminiStreamFake::base_url_variable), gemini_.base_url());
    breaker::record_gemini_success();
    LogCapture::instance().clear();
  }
  void TearDown() override { breaker::record_gemini_success(); }

  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  test_support::TempDir dir_;
  GeminiStreamFake gemini_{"unused-stream-key"};
  fakes::GeminiFilesFake files_{gemini_.server(), std::string(kKey)};
  fakes::ScopedEnv env_;
};

TEST_F(FileUploadTest, PostsOneFilePartAndAnswersWithTheStoredFilesUri) {
  const std::string bytes("RIFF\0\0\0\0WAVEfmt binary \xff\x00 audio", 31);
  const auto path = write_file("vexorant_transcribe_chunk_0_a.mp3", bytes);
  breaker::record_gemini_failure(kCounted);

  auto uri = upload_gemini_file(kKey, path, "audio/wav");
  ASSERT_TRUE(uri.has_value()) << uri.error().message;
  const auto stored = files_.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(*uri, stored[0].uri);
  EXPECT_EQ(stored[0].data, bytes);
  EXPECT_EQ(stored[0].file_name, "vexorant_transcribe_chunk_0_a.mp3");
  EXPECT_EQ(stored[0].mime_type, "audio/wav");

  const auto requests = gemini_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/upload/v1beta/files");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), std::string(kKey));
  ASSERT_EQ(requests[0].parts().size(), 1u);
  EXPECT_EQ(requests[0].parts()[0].name, "file");

  EXPECT_EQ(failure_count(), 0u);  // a readable reply is a success of the service
  EXPECT_EQ(
      LogCapture::instance().lines(log_target),
      std::vector<std::string>{"DEBUG [Gemini:Files] Uploaded vexorant_transcribe_chunk_0_a.mp3 -> URI: " + *uri});
}

struct FailedReplyCase {
  std::string name;
  Reply reply;
  std::string message;
  bool parse_failure;  // the reply was 2xx: the breaker hears nothing
};

TEST_F(FileUploadTest, FailedRepliesBecomeTheirErrorTexts) {
  const FailedReplyCase cases[] = {
      {"region refusal",
       GeminiStreamFake::error(403, "PERMISSION_DENIED", "User location is not supported for the API use."),
       "Gemini Files API error (403 Forbidden): provider_status=PERMISSION_DENIED http_status=403 "
       "reason=GEMINI_REGION_UNSUPPORTED",
       false},
      {"service unavailable", GeminiStreamFake::error(503, "UNAVAILABLE", "The service is currently unavailable."),
       "Gemini Files API error (503 Service Unavailable): provider_status=UNAVAILABLE http_status=503", false},
      {"an error body that is no JSON", Reply::text(502, "<html>Bad Gateway</html>", "text/html"),
       "Gemini Files API error (502 Bad Gateway): provider_status=UNKNOWN http_status=502", false},
      {"a status without a phrase", Reply::json(599, R"({"error": {"status": 7}})"),
       "Gemini Files API error (599 <unknown status code>): provider_status=UNKNOWN http_status=599", false},
      {"a stored file without a uri", Reply::json(200, R"({"file": {"name": "files/x", "mimeType": "audio/wav"}})"),
       "Failed to parse Gemini Files API response", true},
      {"a reply that is no JSON", Reply::text(200, "uploaded"), "Failed to parse Gemini Files API response", true},
  };
  const auto path = write_file("chunk.wav", "audio");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::GeminiStreamFake gemini("k");
    fakes::GeminiFilesFake files(gemini.server(), std::string(kKey));
    files.script_for_name("chunk", {c.reply});
    env_.set(std::string(GeminiStreamFake::base_url_variable), gemini.base_url());
    breaker::record_gemini_success();
    breaker::record_gemini_failure(kCounted);
    LogCapture::instance().clear();

    auto uri = upload_gemini_file(kKey, path, "audio/wav");
    ASSERT_FALSE(uri.has_value());
    EXPECT_EQ(uri.error().message, c.message);
    EXPECT_EQ(uri.error().cause.has_value(), c.parse_failure);
    const auto lines = LogCapture::instance().lines(log_target);
    if (c.parse_failure) {
      EXPECT_EQ(failure_count(), 1u);
      EXPECT_TRUE(lines.empty());
    } else {
      const auto status = nlohmann::json(c.reply.status).dump();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("WARN [Gemini:Files] upload failed provider=gemini http_status=" + status))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" file=[PATH]")) << lines[0];
    }
  }
}

TEST_F(FileUploadTest, CountedFailuresReachTheBreaker) {
  files_.script_for_name("chunk", {GeminiStreamFake::error(503, "UNAVAILABLE", "busy")});
  ASSERT_FALSE(upload_gemini_file(kKey, write_file("chunk.wav", "a"), "audio/wav").has_value());
  EXPECT_EQ(failure_count(), 1u);
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().last_error,
            "Gemini Files API error (503 Service Unavailable): provider_status=UNAVAILABLE http_status=503");

  fakes::ClosedPort closed;
  env_.set(std::string(GeminiStreamFake::base_url_variable), closed.url());
  auto refused = upload_gemini_file(kKey, write_file("other.wav", "b"), "audio/wav");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().message.starts_with("Failed to upload file to Gemini Files API: error sending request for url ("))
      << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with("connection refused")) << refused.error().message;
  EXPECT_EQ(failure_count(), 2u);
}

TEST_F(FileUploadTest, AWrongKeyIsTheStoresRefusal) {
  auto uri = upload_gemini_file("AIza-other", write_file("chunk.wav", "a"), "audio/wav");
  ASSERT_FALSE(uri.has_value());
  EXPECT_EQ(uri.error().message,
            "Gemini Files API error (400 Bad Request): provider_status=INVALID_ARGUMENT http_status=400");
  EXPECT_TRUE(files_.stored().empty());
  for (const auto& record : LogCapture::instance().records()) {
    EXPECT_EQ(record.message.find("AIza-other"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(dir_.path().string()), std::string::npos) << record.message;
  }
}

TEST_F(FileUploadTest, NothingIsSentForAnUnreadableFileOrDuringACooldown) {
  breaker::record_gemini_failure(kCounted);
  auto missing = upload_gemini_file(kKey, dir_.path() / "gone.wav", "audio/wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Failed to read file");
  EXPECT_EQ(missing.error().cause, "No such file or directory");

  for (int i = 0; i < 2; ++i) breaker::record_gemini_failure(kCounted);
  auto refused = upload_gemini_file(kKey, write_file("chunk.wav", "a"), "audio/wav");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().message.starts_with("Gemini service cooldown is active, skipping audio upload for about "))
      << refused.error().message;
  EXPECT_EQ(failure_count(), 3u);
  EXPECT_TRUE(gemini_.requests().empty());
}

TEST_F(FileUploadTest, ThePartIsNamedAfterTheFileWhenItsNameIsUtf8) {
  EXPECT_EQ(upload_file_name("/tmp/run/vexorant_transcribe_chunk_2_x.mp3"), "vexorant_transcribe_chunk_2_x.mp3");
  EXPECT_EQ(upload_file_name("/tmp/run/片段.wav"), "片段.wav");
  EXPECT_EQ(upload_file_name("/tmp/run/"), "audio.wav");

  const auto path = write_file("chunk\xff\xfe.wav", "bytes");
  ASSERT_TRUE(upload_gemini_file(kKey, path, "audio/wav").has_value());
  EXPECT_EQ(files_.stored().at(0).file_name, "audio.wav");
}

}  // namespace
}  // namespace vexorant::commands::gemini_files
