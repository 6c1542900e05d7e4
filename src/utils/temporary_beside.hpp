// Names for a file that is being made beside its final name, so that it can be renamed
// into place in one step when complete: a reader never sees half a file under the final
// name, and a failure leaves nothing there.
#pragma once

#include <filesystem>

namespace vexorant::utils {

// A hidden name in the final file's folder that keeps its extension (programs such as
// ffmpeg pick the format from it), with a random part so that two writers of one name do
// not meet: "talk.fr.srt" -> ".talk.fr.3f09c2d1e47a.part.srt".
std::filesystem::path temporary_beside(const std::filesystem::path& final_path);

}  // namespace vexorant::utils
