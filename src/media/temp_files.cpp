// The temporary folder, its names, and the removal of what writers that are gone left in it.
#include "media/temp_files.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "utils/random_uuid.hpp"
#include "utils/temp_file.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::media {

namespace {

// Every name the program gives a file there: the id of `new_temp_id` in place of "{}", a
// chunk's number (decimal digits) in place of "#". Only these are ever removed; a name
// added elsewhere and not here is left alone, never a user's file taken for one.
constexpr std::string_view kFileNames[] = {
    "vexorant_transcribe_{}_converted.mp3", "vexorant_transcribe_{}.m4a",          "vexorant_transcribe_{}.mp3",
    "vexorant_transcribe_{}_modelled.mp3",  "vexorant_transcribe_{}.verbose.json", "vexorant_transcribe_{}.srt",
    "vexorant_transcribe_chunk_#_{}.mp3",   "vexorant_transcribe_chunk_#_{}.m4a",  "vexorant_pipeline_{}_converted.mp3",
    "vexorant_pipeline_{}_converted.m4a",
};
// The prefixes of the folders the program makes there (`utils::TempFile::create_folder`):
// the loudness model's probe, a burn-in's overlay, an update's installer.
constexpr std::string_view kFolderPrefixes[] = {"vexorant_model_probe_", "vexorant-subtitle-burn-", "vexorant-update-"};
constexpr std::size_t kUuidLength = 36;

// A version-4 UUID as `utils::random_uuid` writes it.
bool is_temp_uuid(std::string_view text) {
  if (text.size() != kUuidLength || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// The writer of an id `new_temp_id` made on this machine.
std::optional<pid_t> id_writer(std::string_view id) {
  if (id.size() <= kUuidLength + 1 || id[id.size() - kUuidLength - 1] != '-') return std::nullopt;
  if (!is_temp_uuid(id.substr(id.size() - kUuidLength))) return std::nullopt;
  return utils::writer_here(id.substr(0, id.size() - kUuidLength - 1));
}

// Takes `text` off the front of `name`, a "#" in it standing for one or more digits.
bool take_front(std::string_view& name, std::string_view text) {
  const std::size_t number = text.find('#');
  if (number == std::string_view::npos) {
    if (!name.starts_with(text)) return false;
    name.remove_prefix(text.size());
    return true;
  }
  if (!take_front(name, text.substr(0, number))) return false;
  const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
  if (digits == 0) return false;
  name.remove_prefix(digits);
  return take_front(name, text.substr(number + 1));
}

// The writer of a file named by one of `kFileNames`, none for another name.
std::optional<pid_t> file_writer(std::string_view name) {
  for (const std::string_view form : kFileNames) {
    const std::size_t slot = form.find("{}");
    const std::string_view tail = form.substr(slot + 2);
    std::string_view rest = name;
    if (!take_front(rest, form.substr(0, slot)) || !rest.ends_with(tail)) continue;
    rest.remove_suffix(tail.size());
    if (const std::optional<pid_t> writer = id_writer(rest)) return writer;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty()) return "/tmp";
  return folder;
}

std::expected<std::string, std::string> new_temp_id() {
  auto uuid = utils::random_uuid();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return utils::writer_mark() + "-" + *uuid;
}

void remove_abandoned_temp_files() {
  std::error_code failed;
  for (std::filesystem::directory_iterator it(temp_folder(), failed), end; !failed && it != end; it.increment(failed)) {
    const std::filesystem::path& path = it->path();
    if (std::ranges::any_of(kFolderPrefixes, [&](std::string_view prefix) {
          return utils::TempFile::remove_abandoned_folder(path, prefix);
        })) {
      continue;
    }
    const std::optional<pid_t> writer = file_writer(path.filename().native());
    if (!writer || !utils::writer_is_gone(*writer) || !utils::is_own_entry(path, utils::EntryKind::file)) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace vexorant::media
