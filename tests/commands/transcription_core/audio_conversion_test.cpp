// Converting and extracting audio of real media with the shipped ffmpeg.
#include "commands/transcription_core/audio_conversion.hpp"

#include <gtest/gtest.h>

#include "media/media_probe.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::make_media;

// Channels and sample rate of the first audio stream, as ffprobe reports them.
std::string audio_layout(const fs::path& file) {
  auto ffprobe = utils::get_ffprobe_path();
  // ffprobe prints the fields in its own order, codec, rate, channels, whatever order the request
  // has: "mp3,16000,1". The selector "a" takes all audio streams, so a second one in the file
  // would add a line and break an exact comparison.
  auto run = runtime::run_process(
      runtime::ProcessCommand{*ffprobe,
                              {"-v", "error", "-select_streams", "a", "-show_entries",
                               "stream=channels,sample_rate,codec_name", "-of", "csv=p=0", file.string()},
                              std::nullopt});
  // When the run could not be made, its error text is returned, so the failed comparison shows the
  // reason.
  return run ? run->stdout_text : run.error();
}

TEST(AudioConversion, FirstAudioStreamAsSixteenKilohertzMono) {
  test_support::TempDir dir;
  const fs::path video = dir.path() / "clip.mkv";
  // A picture, a 2-second stereo tone as the first audio stream, a 4-second one after it.
  make_media({"-f",          "lavfi", "-i",   "testsrc=size=64x48:rate=5:duration=4",
              "-f",          "lavfi", "-i",   "sine=frequency=440:sample_rate=44100:duration=2",
              "-f",          "lavfi", "-i",   "sine=frequency=880:sample_rate=48000:duration=4",
              "-map",        "0",     "-map", "1",
              "-map",        "2",     "-ac",  "2",
              video.string()});
  const fs::path speech = dir.path() / "speech.mp3";
  // Cleared after the media is made, so that just the conversion's own lines are compared.
  LogCapture::instance().clear();
  ASSERT_TRUE(convert_audio(video.string(), speech.string(), "libmp3lame").has_value());
  EXPECT_EQ(LogCapture::instance().lines("vexorant_lib::commands::transcription_core"),
            (std::vector<std::string>{"INFO [Sub:Transcribe] Audio conversion start codec=libmp3lame",
                                      "INFO [Sub:Transcribe] Audio conversion done codec=libmp3lame"}));
  // The 44.1 kHz stereo input has become one 16 kHz channel, and the single line shows that no
  // other audio stream came along.
  EXPECT_EQ(audio_layout(speech), "mp3,16000,1\n");
  // Tells which tone was taken: the first lasts 2 seconds, the second tone and the picture 4. The
  // margin of 0.1 allows for MP3 being coded in whole frames.
  EXPECT_NEAR(media::probe_media_info(speech.string())->duration, 2.0, 0.1);
}

TEST(AudioConversion, AFailedConversionIsReportedWithoutItsOutput) {
  test_support::TempDir dir;
  const fs::path picture = dir.path() / "picture.mkv";
  // A valid video without sound, so the input opens but offers nothing to convert.
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", picture.string()});
  // No audio stream to map.
  EXPECT_EQ(convert_audio(picture.string(), (dir.path() / "out.mp3").string(), "libmp3lame").error(),
            "audio conversion failed");
}

TEST(AudioConversion, ExtractionHandsBackTheRunWhateverItsExitCode) {
  test_support::TempDir dir;
  const fs::path tone = test_support::make_tone(dir.path() / "tone.wav", 1.0, 16000);
  // The result has two layers: has_value() says that ffmpeg was run, succeeded() how that run
  // ended. convert_audio differs, turning a failed run into an error.
  auto good = extract_audio(tone.string(), (dir.path() / "tone.m4a").string(), "aac");
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_TRUE(good->succeeded());
  EXPECT_EQ(audio_layout(dir.path() / "tone.m4a"), "aac,16000,1\n");

  // An unknown encoder makes ffmpeg itself fail, so there is a value, and the caller can look for
  // the cause in stderr_text.
  auto unknown = extract_audio(tone.string(), (dir.path() / "tone.xyz.m4a").string(), "no-such-encoder");
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_FALSE(unknown->succeeded());
  EXPECT_NE(unknown->stderr_text.find("no-such-encoder"), std::string::npos) << unknown->stderr_text;
}

TEST(AudioConversion, EncoderUnavailableCodeInExactCase) {
  // The code is found at the start of the text and also after a prefix; the lower-case form and an
  // empty text do not count.
  EXPECT_TRUE(is_encoder_unavailable_error("FFMPEG_AUDIO_ENCODER_UNAVAILABLE: audio conversion failed"));
  EXPECT_TRUE(is_encoder_unavailable_error("Audio conversion failed: FFMPEG_AUDIO_ENCODER_UNAVAILABLE: x"));
  EXPECT_FALSE(is_encoder_unavailable_error("ffmpeg_audio_encoder_unavailable"));
  EXPECT_FALSE(is_encoder_unavailable_error(""));
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
