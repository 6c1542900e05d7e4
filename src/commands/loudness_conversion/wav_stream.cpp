#include "commands/loudness_conversion/wav_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexorant::commands::loudness_conversion {

namespace {

// The speaker masks of a stream that names none: its channels in their usual places.
constexpr std::uint32_t kMonoMask = 0x4;
constexpr std::uint32_t kStereoMask = 0x3;

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

void WavStream::feed(std::string_view bytes) {
  if (failed_) return;
  if (channels_ == 0) {
    pending_.append(bytes);
    if (!read_header()) return;
    bytes = {};
  }
  const std::size_t frame_bytes = static_cast<std::size_t>(channels_) * sizeof(float);
  // A frame begun in the last bytes fed is completed and handed on alone; the whole frames
  // after it are handed on where they lie when they lie on a float's alignment (or are
  // wanted as bytes), else through one copy.
  if (!pending_.empty()) {
    const std::size_t need = std::min(frame_bytes - pending_.size() % frame_bytes, bytes.size());
    pending_.append(bytes.substr(0, need));
    bytes.remove_prefix(need);
    const std::size_t whole = pending_.size() / frame_bytes * frame_bytes;
    if (whole == 0) return;
    samples_.assign(pending_, 0, whole);
    pending_.erase(0, whole);
    hand_on(samples_);
  }
  const std::size_t whole = bytes.size() / frame_bytes * frame_bytes;
  if (whole > 0) {
    if (bytes_ || reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(float) == 0) {
      hand_on(bytes.substr(0, whole));
    } else {
      samples_.assign(bytes.substr(0, whole));
      hand_on(samples_);
    }
  }
  pending_.append(bytes.substr(whole));
}

void WavStream::hand_on(std::string_view aligned) {
  const std::size_t frame_bytes = static_cast<std::size_t>(channels_) * sizeof(float);
  if (bytes_) {
    bytes_(aligned, read_);
  } else {
    frames_(std::span(reinterpret_cast<const float*>(aligned.data()), aligned.size() / sizeof(float)), read_);
  }
  read_ += static_cast<std::int64_t>(aligned.size() / frame_bytes);
}

bool WavStream::read_header() {
  const std::string_view bytes = pending_;
  if (bytes.size() < 12) return false;
  if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return fail();
  std::size_t at = 12;
  bool format_seen = false;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = u32(bytes, at + 4);
    if (id == "data") {
      if (!format_seen) return fail();
      pending_.erase(0, at + 8);
      return true;
    }
    if (at + 8 + size > bytes.size()) return false;
    if (id == "fmt ") {
      if (size < 16) return fail();
      const std::size_t f = at + 8;
      const std::uint16_t format = u16(bytes, f);
      const int channels = u16(bytes, f + 2);
      const auto rate = static_cast<int>(u32(bytes, f + 4));
      const std::uint16_t bits = u16(bytes, f + 14);
      std::uint32_t mask = 0;
      bool is_float = format == 3;
      if (format == 0xFFFE && size >= 40) {
        mask = u32(bytes, f + 20);
        is_float = u16(bytes, f + 24) == 3;
      }
      if (!is_float || bits != 32 || channels < 1 || rate < 1) return fail();
      // Without a channel mask (or with one that does not name every channel) the one
      // pass's mix to mono is not known here.
      if (mask == 0 ? channels > 2 : std::popcount(mask) != channels) return fail();
      channels_ = channels;
      rate_ = rate;
      channel_mask_ = mask != 0 ? mask : (channels == 1 ? kMonoMask : kStereoMask);
      format_seen = true;
    }
    at += 8 + size + (size % 2);
  }
  return false;
}

bool WavStream::fail() {
  failed_ = true;
  return false;
}

std::string float_wav_header(int channels, std::uint32_t channel_mask, int rate, int bits, std::uint32_t data_bytes) {
  const auto width = static_cast<std::uint32_t>(channels);
  const auto frame_bytes = static_cast<std::uint32_t>(width * static_cast<std::uint32_t>(bits) / 8);
  // The RIFF chunk holds "WAVE", the 40-byte format chunk and the data chunk, each chunk
  // with its 8-byte head; of unknown length, it is told as 0 as the data is.
  constexpr std::uint32_t kHeadBytes = 4 + 8 + 40 + 8;
  std::string header = "RIFF";
  put_u32(header, data_bytes == 0 ? 0 : kHeadBytes + data_bytes);
  header += "WAVEfmt ";
  put_u32(header, 40);
  put_u16(header, 0xFFFE);  // extensible: the speaker mask follows
  put_u16(header, width);
  put_u32(header, static_cast<std::uint32_t>(rate));
  put_u32(header, static_cast<std::uint32_t>(rate) * frame_bytes);
  put_u16(header, frame_bytes);
  put_u16(header, static_cast<std::uint32_t>(bits));
  put_u16(header, 22);
  put_u16(header, static_cast<std::uint32_t>(bits));
  put_u32(header, channel_mask);
  // The IEEE float sub-format.
  put_u32(header, 3);
  for (const unsigned char byte : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
    header.push_back(static_cast<char>(byte));
  }
  header += "data";
  put_u32(header, data_bytes);
  return header;
}

}  // namespace vexorant::commands::loudness_conversion
