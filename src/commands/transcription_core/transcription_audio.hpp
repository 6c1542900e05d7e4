// The audio a plain transcription sends: the input's sound normalised in loudness to
// 16 kHz mono MP3, or, with normalisation off, extracted as AAC (MP3 when the AAC run
// fails). The files go to the temporary folder under the run's id; the caller removes them.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/transcription_core/transcription_config.hpp"

namespace vexorant::commands::transcription_core {

// "vexorant_transcribe_<id>_converted.mp3" through ffmpeg's loudnorm filter at the
// config's target, by the loudness conversion (which logs the road it took). Fails with
// the sidecar lookup's text, "FFmpeg loudnorm failed: <why>", "Audio normalization
// failed", or "Cancelled" when the stop token ends it; a failed run leaves no file.
std::expected<std::filesystem::path, std::string> normalize_for_transcription(
    const std::filesystem::path& input, const std::filesystem::path& temp_dir, std::string_view run_id,
    float target_lufs, std::stop_token stop = {}, const loudness_conversion::LoudnessSegmentLimits& limits = {});

// "vexorant_transcribe_<id>.m4a", else "vexorant_transcribe_<id>.mp3". Fails with
// "FFmpeg invocation failed: <why>" when the AAC run cannot be made, or "FFmpeg
// conversion failed: <the AAC run's standard error>" when both runs fail. A stop request
// kills ffmpeg and tries no second run.
std::expected<std::filesystem::path, std::string> extract_for_transcription(const std::filesystem::path& input,
                                                                            const std::filesystem::path& temp_dir,
                                                                            std::string_view run_id,
                                                                            std::stop_token stop = {});

// The road the config asks for.
std::expected<std::filesystem::path, std::string> prepare_transcription_audio(const std::filesystem::path& input,
                                                                              const std::filesystem::path& temp_dir,
                                                                              std::string_view run_id,
                                                                              const TranscriptionConfig& config,
                                                                              std::stop_token stop = {});

}  // namespace vexorant::commands::transcription_core
