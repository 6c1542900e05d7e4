// The writer of a temporary, as its name carries it, so that a later run can remove what
// a killed writer (a crash, a power cut, SIGKILL) could not, and nothing else.
//
// A process id alone does not say who wrote a file: on a folder that another machine
// shares, or from a container with a process space of its own, an id names some other
// process or none, and that writer would look gone while it still writes. So the mark is
// the id and a short tag of the process space it means something in: the machine's id,
// the boot's id (after a reboot the ids name other processes again), the host's name and
// the process namespace, hashed to eight hex digits. "4711-3f09c2d1".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexorant::utils {

// Where the tag's parts are read; a test gives files of its own.
struct MachineTagSources {
  // The machine's id as systemd writes it, and where D-Bus kept it before.
  std::filesystem::path machine_id = "/etc/machine-id";
  std::filesystem::path older_machine_id = "/var/lib/dbus/machine-id";
  std::filesystem::path boot_id = "/proc/sys/kernel/random/boot_id";
};

// Eight lower-case hex digits naming the process space that `sources` and this process's
// host name and process namespace describe. A source that cannot be read counts as empty.
std::string machine_tag_of(const MachineTagSources& sources);

// The tag of this machine's process space, as of its own sources; the same for every
// process of the program here during one boot.
const std::string& machine_tag();

// "<process id>-<machine tag>" of this process.
std::string writer_mark();

// The process id that `mark` names when it is exactly a mark `writer_mark` makes on this
// machine (decimal digits without a leading zero, "-", this machine's tag); none for any
// other text, a mark of another machine's included.
std::optional<pid_t> writer_here(std::string_view mark);

// Whether a process of that id certainly no longer runs. A process of another user still
// runs (EPERM), and an id taken again by a new process counts as the writer, whose file
// then stays.
bool writer_is_gone(pid_t pid);

// Whether a live process (one this process may look at: this user's, or any when run as
// root) runs a program from `folder` or below, works in it, has it as its root, or holds a
// file of it open. An installer started in a session of its own outlives the program that
// wrote its folder, and runs from that folder while the writer's mark names a process that
// is gone.
bool used_by_a_live_process(const std::filesystem::path& folder);

enum class EntryKind { file, folder };

// Whether `path` itself (a link is not followed) is a regular file or a folder, as asked,
// that belongs to this user: only those are ever a temporary of this program.
bool is_own_entry(const std::filesystem::path& path, EntryKind kind);

}  // namespace vexorant::utils
