// The parallel loop over indices: a few threads, each claiming the next unclaimed index
// until none is left, so that uneven items (an ffmpeg run each) keep every thread busy and
// the indices are started in order.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vexorant::runtime {

// Runs `work(index)` for every index below `count` on at most `threads` threads (at least
// one), the calling thread among them, and returns once every call has returned. A call
// that wants the loop to end early says so through its own state; the others then return
// at once. When a helper thread cannot be started, no further index is claimed, the calls
// under way finish, and the loop fails with the reason: the work is then incomplete.
std::expected<void, std::string> for_each_index_in_parallel(std::size_t count, std::size_t threads,
                                                            const std::function<void(std::size_t)>& work);

}  // namespace vexorant::runtime
