// The WAV header writer (see wav.h).  No process-wide state.
#include "tools/wav.h"

#include <cstring>

namespace {

// Builds the header in place, each field at its fixed offset and each number low byte first by
// shifts, so the bytes do not depend on the machine's own order.
constexpr uint16_t wav_channels = 2;
constexpr uint16_t wav_bits = 16;
constexpr uint16_t wav_format_pcm = 1;
constexpr uint32_t wav_fmt_bytes = 16;
constexpr uint32_t wav_riff_extra = 36;  // RIFF size = data size + the header after "RIFF...."
constexpr uint64_t wav_size_max = 0xFFFFFFFFu;

void wav_put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void wav_put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

namespace {

constexpr uint16_t wav_float_bits = 32;
constexpr uint16_t wav_format_float = 3;
constexpr uint32_t wav_float_fmt_bytes = 18;  // the fmt chunk with its 2-byte extension size
constexpr uint32_t wav_fact_bytes = 4;
// RIFF size = data size + the float header after "RIFF....": WAVE, fmt with its 18 bytes,
// fact with its 4, and data's own tag and size.
constexpr uint32_t wav_float_riff_extra = wav_float_header_bytes - 8;

// The data size field for `data_bytes`, clamped so that the RIFF size fits its field too.
uint32_t wav_data_field(uint64_t data_bytes, uint32_t riff_extra) {
  return static_cast<uint32_t>(data_bytes > wav_size_max - riff_extra ? wav_size_max - riff_extra
                                                                      : data_bytes);
}

}  // namespace

void wav_header_make(uint8_t* header, uint64_t data_bytes, uint32_t rate) {
  const uint32_t data_field = wav_data_field(data_bytes, wav_riff_extra);
  const uint16_t frame_bytes = wav_channels * wav_bits / 8;
  std::memcpy(header + 0, "RIFF", 4);
  wav_put_u32(header + 4, data_field + wav_riff_extra);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  wav_put_u32(header + 16, wav_fmt_bytes);
  wav_put_u16(header + 20, wav_format_pcm);
  wav_put_u16(header + 22, wav_channels);
  wav_put_u32(header + 24, rate);
  wav_put_u32(header + 28, rate * frame_bytes);
  wav_put_u16(header + 32, frame_bytes);
  wav_put_u16(header + 34, wav_bits);
  std::memcpy(header + 36, "data", 4);
  wav_put_u32(header + 40, data_field);
}

void wav_float_header_make(uint8_t* header, uint64_t data_bytes, uint32_t rate) {
  const uint32_t data_field = wav_data_field(data_bytes, wav_float_riff_extra);
  const uint16_t frame_bytes = wav_channels * wav_float_bits / 8;
  std::memcpy(header + 0, "RIFF", 4);
  wav_put_u32(header + 4, data_field + wav_float_riff_extra);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  wav_put_u32(header + 16, wav_float_fmt_bytes);
  wav_put_u16(header + 20, wav_format_float);
  wav_put_u16(header + 22, wav_channels);
  wav_put_u32(header + 24, rate);
  wav_put_u32(header + 28, rate * frame_bytes);
  wav_put_u16(header + 32, frame_bytes);
  wav_put_u16(header + 34, wav_float_bits);
  wav_put_u16(header + 36, 0);  // no extension bytes
  std::memcpy(header + 38, "fact", 4);
  wav_put_u32(header + 42, wav_fact_bytes);
  wav_put_u32(header + 46, data_field / frame_bytes);  // frames, as the data size tells them
  std::memcpy(header + 50, "data", 4);
  wav_put_u32(header + 54, data_field);
}
