// The audio a plain transcription sends: the input's sound normalised in loudness to
// 16 kHz mono MP3, or, with normalisation off, extracted as AAC (MP3 when the AAC run
// fails). The files go to the temporary folder under the run's id; the caller removes them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/transcription_core/transcription_config.hpp"

namespace vexorant::commands::transcription_core {

// "vexorant_transcribe_<id>_converted.mp3" through ffmpeg's loudnorm filter at the
// config's target. Fails with the sidecar lookup's text, "FFmpeg loudnorm failed: <why>"
// or "Audio normalization failed".
std::expected<std::filesystem::path, std::string> normalize_for_transcription(const std::filesystem::path& input,
                                                                              const std::filesystem::path& temp_dir,
                                                                              std::string_view run_id,
                                                                              float target_lufs);

// "vexorant_transcribe_<id>.m4a", else "vexorant_transcribe_<id>.mp3". Fails with
// "FFmpeg invocation failed: <why>" when the AAC run cannot be made, or "FFmpeg
// conversion failed: <the AAC run's standard error>" when both runs fail.
std::expected<std::filesystem::path, std::string> extract_for_transcription(const std::filesystem::path& input,
                                                                            const std::filesystem::path& temp_dir,
                                                                            std::string_view run_id);

// The road the config asks for.
std::expected<std::filesystem::path, std::string> prepare_transcription_audio(const std::filesystem::path& input,
                                                                              const std::filesystem::path& temp_dir,
                                                                              std::string_view run_id,
                                                                              const TranscriptionConfig& config);

}  // namespace vexorant::commands::transcription_core
