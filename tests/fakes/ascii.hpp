// Small text helpers for the fakes' protocol parsing.
#pragma once

#include <cctype>
#include <string_view>

namespace vexorant::fakes {

// Compares text ignoring case and strips outer spaces and tabs, working on views without copying.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower needs a value in unsigned char range, so negative chars are cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The result points into the caller's text, which must outlive it.
inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace vexorant::fakes
