// Writing the word data.
#include "commands/subtitle_refine/word_data.hpp"

#include <cmath>
#include <limits>

#include "json/writer.hpp"

namespace vexorant::commands::subtitle_refine {

std::int64_t centiseconds(double seconds) {
  const double value = std::round(seconds * 100.0);
  // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
  // whose result is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is the first double past the range; the lowest limit is itself a double.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Only values inside the range get here, so the cast is defined; 1.234 s, for example, becomes
  // 123.
  return static_cast<std::int64_t>(value);
}

std::string refine_word_data(std::span<const model::WhisperWord> words, std::size_t first_index) {
  json::Writer writer;
  writer.begin_array();
  for (std::size_t i = 0; i < words.size(); ++i) {
    writer.begin_array();
    // Numbering continues from the given index: with a first index of 40, the third word is
    // written as 42.
    writer.integer(first_index + i);
    writer.string(words[i].word);
    writer.integer(centiseconds(words[i].start));
    writer.integer(centiseconds(words[i].end));
    writer.end_array();
  }
  writer.end_array();
  return writer.take();
}

}  // namespace vexorant::commands::subtitle_refine
