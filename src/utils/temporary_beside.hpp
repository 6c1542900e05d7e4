// Names for a file that is being made beside its final name, so that it can be renamed
// into place in one step when complete: a reader never sees half a file under the final
// name, and a failure leaves nothing there.
#pragma once

#include <filesystem>

namespace vexorant::utils {

// A hidden name in the final file's folder that keeps its extension (programs such as
// ffmpeg pick the format from it), with the writer's process id, so that a file whose
// writer died can be told from one still being written, and a random part, so that two
// writers of one name do not meet: "talk.fr.srt" -> ".talk.fr.4711-3f09c2d1e47a.part.srt".
std::filesystem::path temporary_beside(const std::filesystem::path& final_path);

// Removes from `folder` every temporary of `temporary_beside`'s form whose writer's process
// is no longer alive: what a writer that was killed (a crash, a power cut, SIGKILL) could
// not remove. A file whose process id names a live process (this one's included) is never
// touched, and neither is any other name. Called by each writer before it makes its own
// temporary there; failures are ignored, since the file is then only left as it was.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace vexorant::utils
