/*
 * Runs ffmpeg once over a recording and hands its decoded float samples to the caller as they
 * arrive, then proves from ffmpeg's own log that none were lost. The samples flow from the
 * process's standard output through a WavStream into the caller's two callbacks. Only after the
 * process ends is its log tallied and compared with the frames the stream counted. A failure can
 * therefore come after samples have already gone out, and the caller must then discard what it
 * made of them.
 */
#include "commands/loudness_conversion/native_decode.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_failure.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// The number that follows `key` in `line`, if `key` is there.
std::optional<std::int64_t> number_after(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + key.size());
  std::int64_t value = 0;
  // Parsing stops at the first non-digit and skips no leading space, so each key must end right
  // where its number begins. A missing or overflowing number counts as absent.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc{} || end == rest.data()) return std::nullopt;
  return value;
}

}  // namespace

DecodeCounts read_decode_counts(std::string_view log) {
  DecodeCounts counts;
  while (!log.empty()) {
    // Breaking at either character turns "\r\n" into an extra empty line, which matches nothing
    // below.
    const std::size_t end = log.find_first_of("\r\n");
    const std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view{} : log.substr(end + 1);
    if (const auto filled = number_after(line, "adding ")) {
      if (line.find("audio samples of silence") != std::string_view::npos) counts.filled += *filled;
    }
    if (line.find("audio samples") != std::string_view::npos && line.find("discarding") != std::string_view::npos) {
      counts.dropped = true;
    }
    if (line.find("Parsed_aresample_0") != std::string_view::npos && line.find(" -> ") != std::string_view::npos) {
      ++counts.filter_setups;
    }
    // A log that folds repeated lines hides how much silence was filled.
    if (line.find("Last message repeated") != std::string_view::npos) counts.folded = true;
    if (line.find("(audio)") != std::string_view::npos) {
      // The key's open parenthesis picks the sample count over the frame count: "5 frames decoded
      // (5120 samples)" gives 5120.
      if (const auto decoded = number_after(line, "frames decoded (")) counts.decoded = *decoded;
      if (const auto written = number_after(line, "frames encoded (")) counts.written = *written;
    }
  }
  return counts;
}

// Returns an empty string when the accounts agree. With 47000 decoded and 1000 filled, both the
// written count and `frames_read` must be 48000. The log's completeness is checked first, since
// the sums mean nothing without it.
std::string timeline_difference(const DecodeCounts& counts, std::int64_t frames_read) {
  if (counts.decoded < 0 || counts.written < 0 || counts.folded) return "ffmpeg did not tell what it decoded";
  if (counts.dropped) return "the timeline dropped samples";
  if (counts.filter_setups != 1) return "the stream changed its format";
  if (counts.decoded + counts.filled != counts.written) return "the timeline dropped samples";
  if (counts.written != frames_read) return "the decode was cut short";
  return {};
}

std::expected<std::int64_t, std::string> decode_native(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& input,
                                                       const std::function<void(const NativeFormat&)>& start,
                                                       const WavStream::FrameBytes& frames, std::stop_token stop) {
  bool started = false;
  // `start` is called once, just before the first samples, and not at all if none arrive.
  WavStream stream(WavStream::FrameBytes([&](std::string_view samples, std::int64_t first) {
    if (!started) {
      started = true;
      start({stream.channels(), stream.channel_mask(), stream.rate()});
    }
    frames(samples, first);
  }));
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.stop = std::move(stop);
  options.on_stdout_data = [&stream](std::string_view bytes) { stream.feed(bytes); };
  // Verbose, for the counts and the timeline's account of what it filled or dropped, and
  // with every line of it told (not "Last message repeated").
  auto run = runtime::run_process(
      runtime::ProcessCommand{ffmpeg,
                              {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "repeat+verbose", "-i",
                               media::media_tool_path_argument(input.string()), "-vn", "-sn", "-dn", "-af",
                               std::string(media::media_timeline_filter), "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"},
                              std::nullopt},
      std::move(options));
  if (!run) return std::unexpected(run.error());
  // Tested before the exit status, so that a requested stop is not reported as a decoding failure.
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) {
    // ffmpeg's reason is in the last lines of its verbose account.
    return std::unexpected("decoding the recording failed: " + utils::summarize_stderr(run->stderr_text));
  }
  if (stream.failed() || stream.channels() == 0) return std::unexpected(std::string("not a float stream"));
  // A successful exit alone is not enough: ffmpeg can drop samples or change format midway and
  // still end normally.
  if (std::string why = timeline_difference(read_decode_counts(run->stderr_text), stream.frames()); !why.empty()) {
    return std::unexpected(std::move(why));
  }
  return stream.frames();
}

}  // namespace vexorant::commands::loudness_conversion
