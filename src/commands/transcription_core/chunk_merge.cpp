// Merging chunk transcripts.
#include "commands/transcription_core/chunk_merge.hpp"

#include <algorithm>

#include "commands/transcription_core/log_target.hpp"
#include "logger/log.hpp"
#include "utils/start_order.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// `word` points into the list passed to words_starting_in, so it must not be used once that list
// has been resized. merge_chunk_transcripts finishes the alignment before it cuts `words`.
struct OverlapWord {
  std::size_t index;  // in its list
  const model::WhisperWord* word;
};

// The span is half-open: a word starting exactly at `to` is not aligned, and append_after takes it
// as lying past the overlap.
std::vector<OverlapWord> words_starting_in(const std::vector<model::WhisperWord>& words, double from, double to) {
  std::vector<OverlapWord> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].start >= from && words[i].start < to) out.push_back({i, &words[i]});
  }
  return out;
}

// Gives the list's size when nothing starts that late, so resizing to the result then keeps the
// whole list.
template <class T>
std::size_t first_starting_at(const std::vector<T>& items, double time) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].start >= time) return i;
  }
  return items.size();
}

struct Alignment {
  std::size_t matches = 0;
  std::size_t cut_position = 0;  // in the previous words of the overlap
};

// The shift of the new words against the previous ones with the best share of equal
// texts (at least two), a later shift winning a tie by a hair; the cut falls in the
// middle of that shift's previous words, else in the middle of all of them.
Alignment align(const std::vector<OverlapWord>& previous, const std::vector<OverlapWord>& incoming) {
  const std::size_t p = previous.size();
  const std::size_t c = incoming.size();
  // p / 2 is a valid index only while `previous` is not empty; the caller checks this first.
  Alignment best{0, p / 2};
  double best_score = 0.0;
  for (std::size_t i = 0; i < p + c; ++i) {
    // With p = 3 and c = 2, shift i = 3 gives p_begin = 1, p_end = 3 and c_begin = 0, so previous
    // words 1 and 2 are compared with new words 0 and 1. Shift 0 pairs nothing and is skipped.
    const std::size_t p_begin = i > c ? i - c : 0;
    const std::size_t p_end = std::min(p, i);
    const std::size_t c_begin = c > i ? c - i : 0;
    if (p_end <= p_begin) continue;
    const std::size_t length = p_end - p_begin;
    std::size_t matches = 0;
    for (std::size_t k = 0; k < length; ++k) {
      if (previous[p_begin + k].word->word == incoming[c_begin + k].word->word) ++matches;
    }
    const double score = static_cast<double>(matches) / static_cast<double>(length) + static_cast<double>(i) / 10000.0;
    if (matches >= 2 && score > best_score) {
      best_score = score;
      // The middle is below p_end and so always a valid index: for words 1 to 2 it is (1 + 3) / 2
      // = 2.
      best = Alignment{matches, (p_begin + p_end) / 2};
    }
  }
  return best;
}

// Appends what starts after the overlap, or after the end of what the list already holds.
template <class T>
void append_after(std::vector<T>& merged, const std::vector<T>& incoming, double overlap_end) {
  for (const T& item : incoming) {
    // The last item is looked up again after each append. If the list ends at 100.8 s inside the
    // overlap, a word starting at 100.5 s is skipped and one at 100.9 s is taken. From overlap_end
    // on, an item is taken even if the previous one has not ended.
    if (item.start >= overlap_end || merged.empty() || item.start > merged.back().end) merged.push_back(item);
  }
}

}  // namespace

MergedTranscript merge_chunk_transcripts(std::vector<ChunkTranscript> chunks, double overlap) {
  if (chunks.empty()) return {};
  if (chunks.size() == 1) return {std::move(chunks.front().segments), std::move(chunks.front().words)};

  // The earliest chunk becomes the base that later ones cut into, so the order has to be settled
  // before the lists are moved out of it.
  utils::stable_sort_by_start(chunks);
  MergedTranscript merged{std::move(chunks.front().segments), std::move(chunks.front().words)};
  std::vector<model::WhisperSegment>& segments = merged.segments;
  std::vector<model::WhisperWord>& words = merged.words;
  for (std::size_t n = 1; n < chunks.size(); ++n) {
    const ChunkTranscript& chunk = chunks[n];
    const double overlap_start = chunk.start;
    const double overlap_end = overlap_start + overlap;
    const std::vector<OverlapWord> previous = words_starting_in(words, overlap_start, overlap_end);
    const std::vector<OverlapWord> incoming = words_starting_in(chunk.words, overlap_start, overlap_end);

    std::size_t word_cut = 0;
    std::size_t segment_cut = 0;
    if (!previous.empty() && !incoming.empty()) {
      const Alignment alignment = align(previous, incoming);
      // cut_position counts within the overlap; `index` turns it into a position in the full
      // merged list, which is what resize needs.
      word_cut = previous[alignment.cut_position].index;
      // A segment that starts before the cut word stays whole even if it runs past it;
      // append_after then skips new segments that start before its end, unless they start at or
      // after overlap_end.
      segment_cut = first_starting_at(segments, words[word_cut].start);
      logger::debug(log_target, "[Sub:Merge] Overlap [{:.1f}s-{:.1f}s]: {} matches, cut at word {}, seg {}",
                    overlap_start, overlap_end, alignment.matches, word_cut, segment_cut);
    } else {
      // With no words on one side there is nothing to align, so the new chunk takes over from its
      // own start.
      segment_cut = first_starting_at(segments, overlap_start);
      word_cut = first_starting_at(words, overlap_start);
    }
    segments.resize(segment_cut);
    words.resize(word_cut);
    append_after(segments, chunk.segments, overlap_end);
    append_after(words, chunk.words, overlap_end);
  }
  // append_after does not compare starts past the overlap, so the order is restored here.
  utils::stable_sort_by_start(segments);
  utils::stable_sort_by_start(words);
  logger::debug(log_target, "[Sub:Merge] Final: {} segments, {} words", segments.size(), words.size());
  return merged;
}

}  // namespace vexorant::commands::transcription_core
