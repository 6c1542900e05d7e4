// The Unicode blocks of Chinese, Japanese and Korean writing that subtitle code tells
// apart: the ideographs in their blocks, kana and Hangul syllables. Each caller names the
// blocks it counts, since widths, line limits and the spacing rules look at different
// sets of them.
#pragma once

#include <cstdint>

namespace vexorant::utils {

// CJK Unified Ideographs, U+4E00 to U+9FFF.
constexpr bool is_cjk_unified_ideograph(std::int32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// CJK Unified Ideographs Extension A, U+3400 to U+4DBF.
constexpr bool is_cjk_extension_a(std::int32_t c) { return c >= 0x3400 && c <= 0x4DBF; }

// CJK Unified Ideographs Extension B, U+20000 to U+2A6DF.
constexpr bool is_cjk_extension_b(std::int32_t c) { return c >= 0x20000 && c <= 0x2A6DF; }

// CJK Unified Ideographs Extensions C, D and E, which follow one another from U+2A700 to
// U+2CEAF.
constexpr bool is_cjk_extension_c_to_e(std::int32_t c) { return c >= 0x2A700 && c <= 0x2CEAF; }

// CJK Compatibility Ideographs, U+F900 to U+FAFF.
constexpr bool is_cjk_compatibility_ideograph(std::int32_t c) { return c >= 0xF900 && c <= 0xFAFF; }

// Hiragana and Katakana, U+3040 to U+30FF.
constexpr bool is_kana(std::int32_t c) { return c >= 0x3040 && c <= 0x30FF; }

// Hangul Syllables, U+AC00 to U+D7AF.
constexpr bool is_hangul_syllable(std::int32_t c) { return c >= 0xAC00 && c <= 0xD7AF; }

}  // namespace vexorant::utils
