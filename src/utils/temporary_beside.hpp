// Names for a file that is being made beside its final name, so that it can be renamed
// into place in one step when complete: a reader never sees half a file under the final
// name, and a failure leaves nothing there.
#pragma once

#include <filesystem>

namespace vexorant::utils {

// A hidden name in the final file's folder that keeps its extension (programs such as
// ffmpeg pick the format from it), with the writer's mark (`utils::writer_mark`), so that
// a file whose writer died can be told from one still being written, and twelve random hex
// digits, so that two writers of one name do not meet:
// "talk.fr.srt" -> ".talk.fr.4711-3f09c2d1-0c9e2a7b51f4.part.srt".
std::filesystem::path temporary_beside(const std::filesystem::path& final_path);

// Removes the temporaries that `temporary_beside` names for `final_path` whose writer ran
// on this machine and is gone: what a writer that was killed (a crash, a power cut,
// SIGKILL) could not remove. Only a name of exactly that form (the final name's own stem
// and extension, this machine's tag, twelve hex digits) that is a regular file of this
// user is touched; a live writer's (this process's included) never is, and nothing else in
// the folder is: the user's own files of a like shape stay. Called by each writer before
// it makes its own temporary there; failures are ignored, since the file is then only left
// as it was.
void remove_abandoned_temporaries_of(const std::filesystem::path& final_path);

}  // namespace vexorant::utils
