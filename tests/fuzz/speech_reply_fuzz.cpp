// libFuzzer target for the speech service's verbose JSON answer: any bytes read or fail
// with a text, and what reads writes back to text that reads to the same record.
#include "fuzz/fuzz_support.hpp"
#include "json/io.hpp"
#include "model/timed_text.hpp"

using namespace vexorant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = model::deserialize_whisper_verbose_json(fuzz::text_of(data, size));
  if (!reply) {
    fuzz::require(!reply.error().empty());
    return 0;
  }
  const auto again = model::deserialize_whisper_verbose_json(json::write_text(*reply));
  fuzz::require(again.has_value());
  fuzz::require(json::write_text(*again) == json::write_text(*reply));
  return 0;
}
