// The temporary files of one transcribe-and-refine run (the converted audio, the chunk
// files, the two intermediate transcription files), removed together when the run ends,
// whichever way it ends: they hold copies of the user's recording and its transcript in
// the shared temporary folder, and a later run of the subtask makes fresh ones.
#pragma once

#include <filesystem>
#include <vector>

namespace vexorant::commands::ai_subtitles {

class RunTemporaries {
 public:
  RunTemporaries() = default;
  RunTemporaries(const RunTemporaries&) = delete;
  RunTemporaries& operator=(const RunTemporaries&) = delete;
  ~RunTemporaries() { remove_all(); }

  void add_converted_audio(std::filesystem::path path) { converted_.push_back(std::move(path)); }
  void add_chunk_file(std::filesystem::path path) { chunks_.push_back(std::move(path)); }
  void add_intermediate(std::filesystem::path path) { intermediates_.push_back(std::move(path)); }

  // Removes the converted audio, then the intermediate files, then the chunk files still
  // there; failures are ignored. Later calls find nothing left to do.
  void remove_all();

 private:
  std::vector<std::filesystem::path> converted_;
  std::vector<std::filesystem::path> intermediates_;
  std::vector<std::filesystem::path> chunks_;
};

}  // namespace vexorant::commands::ai_subtitles
