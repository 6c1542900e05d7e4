// Cost of reading and writing JSON text of a list of segment-like records
// ({start, end, text}), from 1 MB to 20 MB: both grow linearly with the size (reading
// takes a step where the text and its parsed nodes no longer fit in the cache).
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "json/fixtures.hpp"
#include "json/io.hpp"

namespace {

using vexorant::json::read_text;
using vexorant::json::write_text;
using vexorant::json::test::Cue;

// Segments whose text form is about `megabytes` MB, built once per size.
const std::vector<Cue>& segments(std::int64_t megabytes) {
  static std::map<std::int64_t, std::vector<Cue>> cache;
  auto& list = cache[megabytes];
  if (list.empty()) {
    const std::size_t target = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    std::size_t size = 2;
    for (std::size_t k = 0; size < target; ++k) {
      const double start = static_cast<double>(k) * 2.345;
      list.push_back({start, start + 1.875,
                      fmt::format("Segment {} says \"hello\" to the viewer, naïve café ☕ line {}", k, k % 97)});
      size += write_text(list.back()).size() + 1;
    }
  }
  return list;
}

const std::string& segments_text(std::int64_t megabytes) {
  static std::map<std::int64_t, std::string> cache;
  auto& text = cache[megabytes];
  if (text.empty()) text = write_text(segments(megabytes));
  return text;
}

void ReadSegmentsText(benchmark::State& state) {
  const std::string& text = segments_text(state.range(0));
  for (auto _ : state) {
    auto read = read_text<std::vector<Cue>>(text);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
  state.counters["records"] = static_cast<double>(segments(state.range(0)).size());
}

void WriteSegmentsText(benchmark::State& state) {
  const std::vector<Cue>& list = segments(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_text(list);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetComplexityN(static_cast<std::int64_t>(size));
  state.counters["records"] = static_cast<double>(list.size());
}

// On a shared machine the fastest repetition is the figure least disturbed by other load
// (run with --benchmark_repetitions=N).
double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

BENCHMARK(ReadSegmentsText)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->ComputeStatistics("min", fastest);
BENCHMARK(WriteSegmentsText)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->ComputeStatistics("min", fastest);

}  // namespace
