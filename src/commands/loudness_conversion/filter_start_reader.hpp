// The start of a recording read again at the loudness filter's rate, for the filter's
// model while it follows the climb out of a silent start. The start is read 30 s at a
// time; once a recording is known to open below the filter's gate, the chunks a climb can
// need are read at once in the background (on the runtime's blocking pool, each read
// waited for before the reader goes), as many as a bound on memory holds, so that the
// climb does not wait on one read after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "runtime/linked_stop.hpp"

namespace vexorant::commands::loudness_conversion {

class FilterStartReader : public FilterInputSource {
 public:
  // What the chunks read ahead may hold at most; at least one is read ahead.
  static constexpr std::size_t kReadAheadBytes = std::size_t{192} << 20;
  static constexpr std::int64_t kChunk = 30 * static_cast<std::int64_t>(kFilterRate);

  FilterStartReader(const std::filesystem::path& ffmpeg, const FilterRateInput& input, std::stop_token stop);
  // Stops what is still being read, and waits for it.
  ~FilterStartReader() override;
  FilterStartReader(const FilterStartReader&) = delete;
  FilterStartReader& operator=(const FilterStartReader&) = delete;

  // Starts reading the chunks a climb can need, in the background. Once only; safe to
  // call from any thread while nothing is read yet.
  void read_ahead(int channels);
  // The stream's count of channels, for a reader that was not asked to read ahead.
  void use_channels(int channels);
  std::vector<float> samples(std::int64_t from, std::int64_t count) override;

  // How many chunks are read ahead for a stream of `channels` channels.
  static std::int64_t chunks_read_ahead(int channels);

 private:
  using Read = std::optional<std::vector<float>>;
  // The chunk `index`, read (or waited for) when it is not at hand; none when it could
  // not be read.
  const std::vector<float>* chunk(std::int64_t index);
  Read read_chunk(std::int64_t index);
  // The chunk `index` that was given to be read ahead, waited for.
  Read read_ahead_chunk(std::int64_t index);

  const std::filesystem::path ffmpeg_;
  const FilterRateInput input_;
  runtime::LinkedStop stop_;
  std::mutex mutex_;
  int channels_ = 0;
  // Chunk k at index k: being read ahead, or at hand. Chunks before the one in use are
  // given back, since the model reads forward.
  std::vector<std::future<Read>> ahead_;
  std::vector<Read> at_hand_;
};

}  // namespace vexorant::commands::loudness_conversion
