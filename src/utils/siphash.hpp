// SipHash over a byte string with a 128-bit key, in the 1-3 and 2-4 round counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vexorant::utils {

using SipKey = std::array<std::uint8_t, 16>;

// One compression round per block and three finalisation rounds.
std::uint64_t siphash_1_3(const SipKey& key, std::span<const std::uint8_t> message);
// The round counts of the reference definition.
std::uint64_t siphash_2_4(const SipKey& key, std::span<const std::uint8_t> message);

}  // namespace vexorant::utils
