// Test helpers that read a text through the text reader or, parsed first, through the
// value reader, and give back either the record written again as text or the error.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/io.hpp"
#include "support/case_names.hpp"

namespace vexorant::json::test {

using ReadPath = std::string (*)(std::string_view);

template <class T>
std::string via_text(std::string_view input) {
  const auto read = read_text<T>(input);
  return read ? write_text(*read) : "error: " + read.error();
}

// Arguments arrive parsed: a name repeated in the text keeps its last value.
template <class T>
std::string via_value(std::string_view input) {
  const auto read = read_value<T>(nlohmann::json::parse(input));
  return read ? write_text(*read) : "error: " + read.error();
}

struct ReadCase {
  const char* name;
  ReadPath read;
  const char* input;
  const char* outcome;  // the record written again, or "error: " and the reader error
  TEST_CASE_PRINTS_NAME(ReadCase, input)
};

}  // namespace vexorant::json::test
