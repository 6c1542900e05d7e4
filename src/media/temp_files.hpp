// Where the temporary files of the media runs go, how a name is taken for one, and the
// removal of those that a killed run left there; the files themselves are
// `utils::TempFile`s, created exclusively and owned.
//
// Every name of the program's in the temporary folder carries its writer's mark
// (`utils::writer_mark`): a file by the id `new_temp_id` gives
// ("vexorant_transcribe_4711-3f09c2d1-<uuid>_converted.mp3"), a folder by
// `utils::TempFile::create_folder` ("vexorant_model_probe_4711-3f09c2d1-Xq3ZrT"). A run
// killed mid-way (SIGKILL, a crash, a power cut) cannot remove what it made, so a later
// start and every later conversion remove what such a writer left, by that mark alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexorant::media {

// The system's temporary folder.
std::filesystem::path temp_folder();

// The id that names a temporary file: this process's writer mark, "-", and a fresh
// random version-4 UUID in lower-case hyphenated form.
std::expected<std::string, std::string> new_temp_id();

// Removes from the temporary folder the program's own files and folders, named as above,
// whose writer ran on this machine and is gone: regular files and folders of this user
// only, of exactly those forms. What a live run (this one's included) makes is never
// touched, nor a folder a live process still uses (an installer that outlived the program
// that wrote its folder), nor any other entry. Failures are ignored: the entry is then left as it was.
void remove_abandoned_temp_files();

}  // namespace vexorant::media
