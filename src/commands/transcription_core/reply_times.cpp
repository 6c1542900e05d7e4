// Settling the times of a speech reply.
#include "commands/transcription_core/reply_times.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "utils/start_order.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Changes `item` to lie within [0, limit] and end no earlier than it starts; false when
// it has no time that is a number. Answers through `changed` whether anything moved.
template <class Timed>
bool settle(Timed& item, double limit, bool& changed) {
  const double start = item.start;
  const double end = item.end;
  if (std::isnan(start) && std::isnan(end)) return false;
  double s = std::isnan(start) ? end : start;
  double e = std::isnan(end) ? start : end;
  s = std::clamp(s, 0.0, limit);
  e = std::clamp(e, 0.0, limit);
  if (e < s) e = s;
  // A NaN never equals itself, so a mended NaN counts as a change too.
  changed = !(s == start) || !(e == end);
  item.start = s;
  item.end = e;
  return true;
}

template <class Timed>
std::size_t settle_all(std::vector<Timed>& items, double limit) {
  std::size_t mended = 0;
  std::vector<Timed> kept;
  kept.reserve(items.size());
  for (Timed& item : items) {
    bool changed = false;
    if (!settle(item, limit, changed)) {
      ++mended;
      continue;
    }
    if (changed) ++mended;
    kept.push_back(std::move(item));
  }
  utils::stable_sort_by_start(kept);
  items = std::move(kept);
  return mended;
}

}  // namespace

std::size_t settle_reply_times(model::WhisperVerboseJson& reply, double heard) {
  const double limit = heard >= 0.0 && std::isfinite(heard) ? heard : std::numeric_limits<double>::max();
  std::size_t mended = 0;
  if (reply.words) mended += settle_all(*reply.words, limit);
  if (reply.segments) mended += settle_all(*reply.segments, limit);
  return mended;
}

}  // namespace vexorant::commands::transcription_core
