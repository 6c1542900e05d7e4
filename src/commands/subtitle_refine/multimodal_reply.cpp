// Parse, repair, partial extraction, conversion and validation of audio-refinement
// replies.
#include "commands/subtitle_refine/multimodal_reply.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/segmentation/split_long_segments.hpp"
#include "commands/subtitle_refine/json_repair.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "json/io.hpp"
#include "json/member_lookup.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using model::SubtitleSegment;
using Items = std::vector<nlohmann::json>;

// The least share of the input's characters that must turn up again in the output, as measured by
// content_recall().
constexpr double kMinimumRecall = 0.7;

std::expected<Items, std::string> read_items(std::string_view text) { return json::read_text<Items>(text); }

// The objects that close at the outermost level after the first "[", each read on its own.
Items extract_complete_objects(std::string_view text) {
  Items items;
  const std::size_t first = text.find('[');
  if (first == std::string_view::npos) return items;
  // Strings are tracked so that a brace inside a subtitle text does not change the depth.
  bool in_string = false;
  bool escape = false;
  std::int64_t depth = 0;
  std::optional<std::size_t> start;
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (escape) {
      escape = false;
      continue;
    }
    if (c == '\\' && in_string) {
      escape = true;
      continue;
    }
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (in_string) continue;
    if (c == '{') {
      // Only an outermost brace sets the start, so a nested object stays part of the one around
      // it.
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      --depth;
      if (depth == 0 && start) {
        // An object that does not read is skipped and the scan goes on. One that the end of the
        // text cut never returns to depth 0, so [{"a":1},{"b": yields one item.
        if (auto item = json::read_text<nlohmann::json>(text.substr(*start, i + 1 - *start))) {
          items.push_back(std::move(*item));
        }
        in_string = false;
        escape = false;
        start.reset();
      }
    }
  }
  return items;
}

// All or nothing: a single item without a numeric start and end and a text refuses the whole list.
std::expected<std::vector<SubtitleSegment>, std::string> convert_items(const Items& items) {
  std::vector<SubtitleSegment> segments;
  segments.reserve(items.size());
  for (const nlohmann::json& item : items) {
    const nlohmann::json* start = json::member(item, "start");
    if (start == nullptr || !start->is_number())
      return std::unexpected(std::string("Missing or invalid 'start' field"));
    const nlohmann::json* end = json::member(item, "end");
    if (end == nullptr || !end->is_number()) return std::unexpected(std::string("Missing or invalid 'end' field"));
    const nlohmann::json* text = json::member(item, "text");
    if (text == nullptr || !text->is_string()) return std::unexpected(std::string("Missing or invalid 'text' field"));
    segments.push_back(
        SubtitleSegment{.start = start->get<double>(), .end = end->get<double>(), .text = text->get<std::string>()});
  }
  return segments;
}

// Each character other than white space, lower-cased, counted.
std::map<std::int32_t, std::size_t> character_counts(const std::vector<SubtitleSegment>& segments) {
  std::map<std::int32_t, std::size_t> counts;
  bool first = true;
  std::string joined;
  for (const SubtitleSegment& segment : segments) {
    // The space is not counted itself; it keeps an incomplete UTF-8 sequence at the end of one
    // segment from joining the bytes of the next.
    if (!first) joined.push_back(' ');
    joined += segment.text;
    first = false;
  }
  std::size_t pos = 0;
  while (pos < joined.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = utils::next_code_point(joined, pos);
    if (code_point >= 0 && utils::is_white_space(code_point)) continue;
    // Negative results share the map under their own key and skip the lower-casing.
    if (code_point < 0) {
      ++counts[code_point];
      continue;
    }
    // One character at a time, so that no neighbour changes how it lowers.
    const std::string lowered = utils::to_lower(std::string_view(joined).substr(start, pos - start));
    std::size_t at = 0;
    while (at < lowered.size()) ++counts[utils::next_code_point(lowered, at)];
  }
  return counts;
}

// A number in its shortest plain decimal form, never with an exponent ("2.5", "3").
std::string plain_decimal(double value) {
  // Room for any finite double: the longest fixed forms, of values near the smallest double, take
  // fewer than 400 characters.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer, written.ptr);
}

// The reason the output is refused, or none.
std::optional<std::string> validation_failure(const std::vector<SubtitleSegment>& output, double recall) {
  // The caller passes the recall in because it also logs it. This check comes first, so its
  // message wins when several apply.
  if (recall < kMinimumRecall) {
    return fmt::format("Content recall too low: {:.1f}% < {:.1f}%", recall * 100.0, kMinimumRecall * 100.0);
  }
  for (const SubtitleSegment& segment : output) {
    if (utils::is_blank(segment.text)) return std::string("Output contains empty segments");
  }
  for (const SubtitleSegment& segment : output) {
    // Written as a negation so that equal times and NaN are refused too.
    if (!(segment.start < segment.end)) {
      return fmt::format("Invalid timestamp: end ({}) <= start ({})", plain_decimal(segment.end),
                         plain_decimal(segment.start));
    }
  }
  return std::nullopt;
}

// Pulls times that lie just outside the span onto its edge; the reason the reply is
// refused when one lies further out.
std::optional<std::string> fit_into_span(std::vector<SubtitleSegment>& segments, const ChunkSpan& span) {
  for (SubtitleSegment& segment : segments) {
    for (double* time : {&segment.start, &segment.end}) {
      // Returning here leaves earlier segments already moved, so the list must not be used after a
      // refusal; the caller falls back to its input.
      if (*time < span.start - chunk_span_tolerance || *time > span.end + chunk_span_tolerance) {
        return fmt::format("Timestamp outside the chunk: {} not within {} to {}", plain_decimal(*time),
                           plain_decimal(span.start), plain_decimal(span.end));
      }
      *time = std::clamp(*time, span.start, span.end);
    }
  }
  return std::nullopt;
}

}  // namespace

// Compares how often each character occurs, without regard to order. Input "aab" against output
// "ab" gives min(2,1) + min(1,1) = 2 of 3, about 67%, which is too low. Characters added by the
// output cost nothing.
double content_recall(const std::vector<SubtitleSegment>& input, const std::vector<SubtitleSegment>& output) {
  const auto wanted = character_counts(input);
  const auto found = character_counts(output);
  std::size_t total = 0;
  std::size_t recalled = 0;
  for (const auto& [code_point, count] : wanted) {
    total += count;
    const auto there = found.find(code_point);
    if (there != found.end()) recalled += std::min(count, there->second);
  }
  // Input without any countable character has nothing to lose, and the division by zero is
  // avoided.
  if (total == 0) return 1.0;
  return static_cast<double>(recalled) / static_cast<double>(total);
}

// Goes from strict to lenient: a plain parse, then repair_json(), then the complete objects one by
// one. What was read is converted, fitted into the span, split and validated. Unreadable replies
// and bad items give an error, while a reply refused for its content gives back the input, split.
std::expected<std::vector<SubtitleSegment>, std::string> parse_multimodal_refine_response(
    std::string_view reply, const std::vector<SubtitleSegment>& input, std::optional<ChunkSpan> span) {
  const std::string cleaned = model_reply::fix_trailing_commas(reply);
  auto items = read_items(cleaned);
  if (!items) {
    // Kept apart because items is assigned again below, while later messages still quote the first
    // failure.
    const std::string first_error = std::move(items.error());
    logger::warn(log_target, "[Sub:Refine] JSON parse failed, attempting repair: {}", first_error);
    if (auto repaired = repair_json(cleaned)) {
      logger::info(log_target, "[Sub:Refine] JSON repair succeeded, parsing repaired JSON");
      items = read_items(*repaired);
      if (!items) {
        return std::unexpected(fmt::format("Failed to parse even after repair: {}. Original error: {}. Response: {}",
                                           items.error(), first_error, model_reply::reply_excerpt(cleaned)));
      }
    } else {
      logger::warn(log_target, "[Sub:Refine] JSON repair failed: {}, trying partial extraction", repaired.error());
      // Reached only when the repair itself fails; a repaired text that does not read as a list
      // has already returned an error.
      Items extracted = extract_complete_objects(cleaned);
      if (extracted.empty()) {
        return std::unexpected(fmt::format("Failed to parse refinement response: {}. Response: {}", first_error,
                                           model_reply::reply_excerpt(cleaned)));
      }
      logger::info(log_target, "[Sub:Refine] Extracted {} items from partial JSON", extracted.size());
      items = std::move(extracted);
    }
  }

  auto converted = convert_items(*items);
  if (!converted) return std::unexpected(std::move(converted.error()));
  // An empty list is not an error. The input comes back as it was, without the split that the
  // refusals below apply.
  if (converted->empty()) {
    logger::warn(log_target, "[Sub:Refine] Refinement returned empty, using original segments");
    return input;
  }

  // Done before the split, so the pieces are made from times already held to the chunk.
  if (span) {
    if (const auto reason = fit_into_span(*converted, *span)) {
      logger::warn(log_target, "[Sub:Refine] Validation failed: {}. Using original with split.", *reason);
      return segmentation::split_long_segments(input);
    }
  }
  std::vector<SubtitleSegment> split = segmentation::split_long_segments(std::move(*converted));
  // Measured on the split list, the one that is returned, so the checks cover the pieces as well.
  const double recall = content_recall(input, split);
  if (const auto reason = validation_failure(split, recall)) {
    logger::warn(log_target, "[Sub:Refine] Validation failed: {}. Using original with split.", *reason);
    return segmentation::split_long_segments(input);
  }
  logger::debug(log_target, "[Sub:Refine] Validation passed: {} segments, {:.1f}% content recall", split.size(),
                recall * 100.0);
  return split;
}

}  // namespace vexorant::commands::subtitle_refine
