// Impulse Tracker's sample compression (versions 2.14 and 2.15): blocks of a bit stream read
// least significant bit first, each value a delta of a width that the stream itself changes,
// integrated once (2.14) or twice (2.15).  No state; the loading thread.
//
// A block is a 16-bit byte count and that many bytes; it decodes to at most 0x8000 frames of
// an 8-bit sample or 0x4000 of a 16-bit one, its integrators start at 0, and no bit carries
// over into the next block.  Corrupt data or a stream that runs out of bits ends its block
// early: the frames it did not give stay 0, and the next block starts where the byte count
// says, at the next block's first frame.
#include <cstdint>

#include "music/it_info.h"

namespace {

constexpr uint32_t block_frames_8 = 0x8000;
constexpr uint32_t block_frames_16 = 0x4000;
constexpr int top_width_8 = 9;
constexpr int top_width_16 = 17;
constexpr int change_field_8 = 3;  // bits of the width change below width 7
constexpr int change_field_16 = 4;
constexpr uint32_t escape_span_8 = 8;  // values above the border that change the width
constexpr uint32_t escape_span_16 = 16;
constexpr uint32_t border_offset_8 = 4;
constexpr uint32_t border_offset_16 = 8;
constexpr int small_width_last = 6;  // widths 1..6 escape with one value
constexpr uint32_t width_field_mask = 0xFF;
constexpr int shift_8_to_16 = 8;  // an 8-bit value as the high byte of a stored value

// The bit stream of one block, least significant bit of each byte first.
struct BitStream {
  const uint8_t* bytes;
  uint32_t size;
  uint32_t byte;
  uint32_t bit;
  bool short_of_bits;
};

uint32_t bits_read(BitStream* stream, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (stream->byte >= stream->size) {
      stream->short_of_bits = true;
      return value;
    }
    value |= static_cast<uint32_t>((stream->bytes[stream->byte] >> stream->bit) & 1u) << i;
    if (++stream->bit == 8) {
      stream->bit = 0;
      ++stream->byte;
    }
  }
  return value;
}

int32_t sign_extend(uint32_t value, int bits) {
  const uint32_t sign = uint32_t{1} << (bits - 1);
  const uint32_t low = value & ((sign << 1) - 1);
  return static_cast<int32_t>(low ^ sign) - static_cast<int32_t>(sign);
}

// Decodes up to `count` frames of one block; false when it met corrupt data or ran short.
bool decode_block(const uint8_t* bytes, uint32_t size, int16_t* out, uint32_t count, bool sixteen,
                  bool second_integration) {
  const int top = sixteen ? top_width_16 : top_width_8;
  const int field = sixteen ? change_field_16 : change_field_8;
  const uint32_t span = sixteen ? escape_span_16 : escape_span_8;
  const int value_bits = sixteen ? 16 : 8;
  BitStream stream{bytes, size, 0, 0, false};
  int width = top;
  int32_t first = 0;   // the once-integrated value, wrapping at the sample's width
  int32_t second = 0;  // the twice-integrated one
  uint32_t produced = 0;
  while (produced < count) {
    const uint32_t value = bits_read(&stream, width);
    if (stream.short_of_bits) return false;
    if (width <= small_width_last) {
      if (value == uint32_t{1} << (width - 1)) {
        const int next = static_cast<int>(bits_read(&stream, field)) + 1;
        if (stream.short_of_bits) return false;
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width < top) {
      const uint32_t border = sixteen ? (0xFFFFu >> (top_width_16 - width)) - border_offset_16
                                      : (0xFFu >> (top_width_8 - width)) - border_offset_8;
      if (value > border && value <= border + span) {
        const int next = static_cast<int>(value - border);
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width == top) {
      if (value & (uint32_t{1} << (top - 1))) {
        const int next = static_cast<int>((value + 1) & width_field_mask);
        if (next < 1 || next > top) return false;
        width = next;
        continue;
      }
    } else {
      return false;
    }
    const int32_t delta = sign_extend(value, width == top ? value_bits : width);
    if (sixteen) {
      first = static_cast<int16_t>(first + delta);
      second = static_cast<int16_t>(second + first);
      out[produced++] = static_cast<int16_t>(second_integration ? second : first);
    } else {
      first = static_cast<int8_t>(first + delta);
      second = static_cast<int8_t>(second + first);
      const int32_t v = second_integration ? second : first;
      out[produced++] = static_cast<int16_t>(static_cast<uint32_t>(v) << shift_8_to_16);
    }
  }
  return true;
}

}  // namespace

size_t it_decompress(const uint8_t* bytes, size_t size, int16_t* out, uint32_t frames, bool sixteen,
                     bool second_integration, uint32_t* faults) {
  const uint32_t per_block = sixteen ? block_frames_16 : block_frames_8;
  constexpr size_t count_bytes = 2;
  size_t at = 0;
  uint32_t done = 0;
  while (done < frames) {
    if (size - at < count_bytes) {  // the stream ends before its last block
      ++*faults;
      return at + count_bytes;
    }
    const uint32_t stated = static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8);
    at += count_bytes;
    const uint32_t held = size - at < stated ? static_cast<uint32_t>(size - at) : stated;
    const uint32_t count = frames - done < per_block ? frames - done : per_block;
    if (!decode_block(bytes + at, held, out + done, count, sixteen, second_integration)) ++*faults;
    at += stated;  // past the image when the block is cut off: the caller sees the damage
    if (at > size) break;
    done += count;
  }
  return at;
}
