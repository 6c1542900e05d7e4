// Names and printing for the cases of parameterised tests, so that test lists and failure
// messages show the case a table row stands for instead of an index or raw bytes.
#pragma once

#include <cctype>
#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vexorant::test_support {

// GoogleTest takes only letters, digits and '_' in a case name and refuses an empty one.
// A leading digit gets a word in front: CMake's test discovery reads a name that is only a
// number as an index and would put the printed parameter in its place.
inline std::string test_case_name(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    name += std::isalnum(byte) != 0 || ch == '_' ? ch : '_';
  }
  if (name.empty()) return "Empty";
  if (std::isdigit(static_cast<unsigned char>(name.front())) != 0) return "Value" + name;
  return name;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P. A table case is named by its `name`;
// a plain value by how it prints, with a capital first letter like the table names.
// GoogleTest itself stops the run if two cases of one suite end up with the same name.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    if constexpr (requires { std::string_view(info.param.name); }) {
      return test_case_name(info.param.name);
    } else {
      std::string text;
      if constexpr (std::convertible_to<const Param&, std::string_view>) {
        text = std::string(std::string_view(info.param));
      } else {
        text = testing::PrintToString(info.param);
      }
      if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
      return test_case_name(text);
    }
  }
};

// CMake's test discovery puts the printed parameter into the ctest name, so a key input is
// shown only while it stays short and on one line; the case name always identifies the case.
inline constexpr std::size_t kShortInputLength = 40;

inline void print_case(std::ostream& os, std::string_view name) { os << name; }

template <class Key>
void print_case(std::ostream& os, std::string_view name, const Key& key) {
  os << name;
  std::string shown;
  if constexpr (std::convertible_to<const Key&, std::string_view>) {
    shown = testing::PrintToString(std::string(std::string_view(key)));
  } else {
    shown = testing::PrintToString(key);
  }
  if (shown.size() <= kShortInputLength && shown.find('\n') == std::string::npos) os << ' ' << shown;
}

}  // namespace vexorant::test_support

// Inside a table case's struct: GoogleTest finds the friend by argument-dependent lookup and
// prints the case as its name, followed by the named member when one is given and short.
//   struct ReadCase { const char* name; const char* input; ...; TEST_CASE_PRINTS_NAME(ReadCase, input) };
#define TEST_CASE_PRINTS_NAME(Case, ...)                                           \
  friend void PrintTo(const Case& c, std::ostream* os) {                           \
    ::vexorant::test_support::print_case(*os, c.name __VA_OPT__(, c.__VA_ARGS__)); \
  }
