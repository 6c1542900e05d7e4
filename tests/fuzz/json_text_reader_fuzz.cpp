// libFuzzer target for the JSON text reader: any input must parse or fail with a text,
// never crash or hang; whatever reads as a free value or as one of the sample records
// must write text that reads back to the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/document.hpp"
#include "json/fixtures.hpp"
#include "json/io.hpp"

namespace {

using namespace vexorant::json;

[[noreturn]] void broken() { __builtin_trap(); }

template <class T>
void round_trip(std::string_view input) {
  const auto first = read_text<T>(input);
  if (!first) {
    if (first.error().empty()) broken();
    return;
  }
  const std::string text = write_text(*first);
  const auto second = read_text<T>(text);
  if (!second || write_text(*second) != text) broken();
  const auto from_value = read_value<T>(write_value(*first));
  if (!from_value || write_text(*from_value) != text) broken();
  (void)write_indented(*first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto doc = Document::parse(input);
  if (!doc && doc.error().find(" at line ") == std::string::npos) broken();

  if (const auto value = read_text<nlohmann::json>(input)) {
    const auto again = read_text<nlohmann::json>(write_text(*value));
    if (!again || *again != *value) broken();
  }
  round_trip<test::Input>(input);
  round_trip<test::Options>(input);
  round_trip<test::Failure>(input);
  round_trip<test::Job>(input);
  round_trip<test::Analysis>(input);
  round_trip<test::Event>(input);
  round_trip<std::vector<test::Word>>(input);
  round_trip<test::Outer>(input);
  return 0;
}
