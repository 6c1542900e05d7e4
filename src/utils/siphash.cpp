// SipHash: four 64-bit lanes mixed by add-rotate-xor rounds, the message read in
// little-endian 8-byte blocks, the last block carrying the length in its top byte.
#include "utils/siphash.hpp"

#include <bit>
#include <cstddef>

namespace vexorant::utils {

namespace {

// Built byte by byte, so the value is the same on any host byte order and needs no alignment;
// `count` may be at most 8, and 0 gives 0.
std::uint64_t read_le(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The block enters v3 before the rounds and v0 after them, so both steps must use the same
  // value.
  void compress(std::uint64_t block, int rounds) {
    v3 ^= block;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= block;
  }
};

std::uint64_t siphash(const SipKey& key, std::span<const std::uint8_t> message, int c_rounds, int d_rounds) {
  const std::uint64_t k0 = read_le(key.data(), 8);
  const std::uint64_t k1 = read_le(key.data() + 8, 8);
  // Each key half seeds two lanes; the differing constants keep those lanes from starting equal.
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(read_le(message.data() + i, 8), c_rounds);
  // At most 7 bytes remain, leaving the top byte free for the size modulo 256: 11 bytes give one
  // whole block, then three bytes in bits 0-23 and 11 in bits 56-63. An empty message still
  // compresses this one block.
  const std::uint64_t last =
      read_le(message.data() + whole, message.size() - whole) | (static_cast<std::uint64_t>(message.size()) << 56);
  s.compress(last, c_rounds);
  // Sets finalisation apart from another compressed block.
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash_1_3(const SipKey& key, std::span<const std::uint8_t> message) {
  return siphash(key, message, 1, 3);
}

std::uint64_t siphash_2_4(const SipKey& key, std::span<const std::uint8_t> message) {
  return siphash(key, message, 2, 4);
}

}  // namespace vexorant::utils
