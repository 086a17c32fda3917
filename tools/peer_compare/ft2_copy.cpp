// The FastTracker 2 copy of a module image (ft2_copy.h): one front-to-back walk through
// the project's bounds-checked reader, each structure copied with its writer's traces
// replaced by FastTracker 2's.  No process-wide values; any thread.
#include "tools/peer_compare/ft2_copy.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "music/xm_reader.h"

namespace {

constexpr size_t module_name_at = 17;
constexpr size_t name_bytes_module = 20;
constexpr size_t tracker_at = 38;
constexpr size_t version_at = 58;
constexpr size_t header_size_at = 60;
constexpr size_t pattern_count_at = 70;
constexpr size_t instrument_count_at = 72;
constexpr size_t flags_at = 74;
constexpr uint8_t ft2_flag_bits = 0x01;  // the linear frequency table, FT2's only flag
constexpr size_t orders_at = 80;
constexpr size_t order_entries = 256;
constexpr size_t header_end = orders_at + order_entries;  // 336: where FT2's patterns start
constexpr uint32_t ft2_header_size = header_end - header_size_at;  // 276
constexpr char ft2_tracker[] = "FastTracker v2.00   ";               // 20 bytes, no zero
constexpr uint16_t ft2_version = 0x0104;
static_assert(sizeof(ft2_tracker) - 1 == 20);

constexpr size_t pattern_packed_size_at = 7;

constexpr size_t instrument_name_at = 4;
constexpr size_t instrument_type_at = 26;
constexpr size_t instrument_samples_at = 27;
constexpr size_t instrument_sample_header_size_at = 29;
constexpr uint32_t empty_instrument_bytes = 33;  // through the sample header size field
constexpr uint32_t sample_header_size = 40;
constexpr size_t name_bytes_item = 22;

constexpr size_t sample_length_at = 0;
constexpr size_t sample_type_at = 14;
constexpr size_t sample_name_length_at = 17;
constexpr size_t sample_name_at = 18;
constexpr uint8_t type_loop_bits = 0x03;
constexpr uint8_t type_pingpong = 0x02;
constexpr uint8_t type_stereo = 0x20;  // another tracker's stereo sample
constexpr uint8_t adpcm_mark = 0xAD;   // another tracker's ADPCM sample data

// The bytes [offset, offset + count) of the image that exist (the rest is past its end).
std::span<const uint8_t> copy_bytes(const XmReader& reader, uint64_t offset, uint64_t count) {
  const uint64_t size = reader.image.size();
  if (offset >= size) return {};
  return reader.image.subspan(static_cast<size_t>(offset),
                              static_cast<size_t>(std::min(count, size - offset)));
}

void append(std::vector<uint8_t>* out, std::span<const uint8_t> bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// The name field at `at` in `out` (as far as it was copied): the text up to the first zero
// byte, then spaces.  Returns the text's length without trailing spaces.
size_t pad_name(std::vector<uint8_t>* out, size_t at, size_t bytes) {
  if (at >= out->size()) return 0;
  const size_t end = std::min(out->size(), at + bytes);
  size_t length = 0;
  while (at + length < end && (*out)[at + length] != 0) ++length;
  for (size_t i = at + length; i < end; ++i) (*out)[i] = ' ';
  while (length > 0 && (*out)[at + length - 1] == ' ') --length;
  return length;
}

void put_le16(std::vector<uint8_t>* out, size_t at, uint16_t value) {
  (*out)[at] = static_cast<uint8_t>(value);
  (*out)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void note_reread(PeerFt2Copy* copy, const char* what) {
  if (std::find(copy->reread.begin(), copy->reread.end(), what) == copy->reread.end()) {
    copy->reread.emplace_back(what);
  }
}

// One instrument at `at`: its header, sample headers and data into the copy; returns
// where the next instrument starts in the image.
uint64_t copy_instrument(XmReader* r, uint64_t at, PeerFt2Copy* copy) {
  std::vector<uint8_t>& out = copy->image;
  const uint32_t header_size = xm_read_u32(r, at);
  const uint16_t samples = xm_read_u16(r, at + instrument_samples_at);
  const size_t start = out.size();
  if (samples == 0) {
    // FastTracker 2 saves an instrument without samples through its sample header size.
    append(&out, copy_bytes(*r, at, std::min(header_size, empty_instrument_bytes)));
    if (xm_reader_has(r, at, instrument_samples_at + 2)) {
      out.resize(start + empty_instrument_bytes, 0);
      put_le32(&out, start, empty_instrument_bytes);
      if (header_size < empty_instrument_bytes)
        put_le32(&out, start + instrument_sample_header_size_at, sample_header_size);
    }
    if (out.size() > start + instrument_type_at) out[start + instrument_type_at] = 0;
    pad_name(&out, start + instrument_name_at, name_bytes_item);
    return at + header_size;
  }
  append(&out, copy_bytes(*r, at, header_size));
  if (out.size() > start + instrument_type_at) out[start + instrument_type_at] = 0;
  pad_name(&out, start + instrument_name_at, name_bytes_item);

  uint64_t data_bytes = 0;
  uint64_t header_at = at + header_size;
  for (uint32_t s = 0; s < samples; ++s, header_at += sample_header_size) {
    const size_t sample_start = out.size();
    append(&out, copy_bytes(*r, header_at, sample_header_size));
    // FastTracker 2 reads `length` bytes of deltas whatever another writer marked.
    const uint64_t length = xm_read_u32(r, header_at + sample_length_at);
    if (out.size() < sample_start + sample_header_size) continue;  // cut off here
    uint8_t type = out[sample_start + sample_type_at];
    if ((type & type_loop_bits) == type_loop_bits) {
      type = static_cast<uint8_t>((type & ~type_loop_bits) | type_pingpong);
    }
    if ((type & type_stereo) != 0) {
      note_reread(copy, "stereo samples as one mono sample twice as long (type bit 5 cleared)");
      type = static_cast<uint8_t>(type & ~type_stereo);
    }
    out[sample_start + sample_type_at] = type;
    const size_t name_length = pad_name(&out, sample_start + sample_name_at, name_bytes_item);
    if (out[sample_start + sample_name_length_at] == adpcm_mark) {
      note_reread(copy, "ADPCM samples as plain deltas of their stated length (byte 17's 0xAD)");
    }
    out[sample_start + sample_name_length_at] = static_cast<uint8_t>(name_length);
    data_bytes += length;
  }
  append(&out, copy_bytes(*r, header_at, data_bytes));
  return header_at + data_bytes;
}

}  // namespace

PeerFt2Copy peer_ft2_copy(const std::vector<uint8_t>& image) {
  PeerFt2Copy copy;
  XmReader reader = xm_reader_make(std::span<const uint8_t>(image.data(), image.size()));
  XmReader* r = &reader;
  if (image.size() < header_end) {
    copy.image = image;
    return copy;
  }
  std::vector<uint8_t>& out = copy.image;
  out.assign(image.begin(), image.begin() + header_end);
  // A shorter header holds fewer orders: what lies past it in the image is no order.
  const uint64_t header_size = xm_read_u32(r, header_size_at);
  if (header_size_at + header_size < header_end) {
    const size_t orders_held = header_size_at + header_size > orders_at
                                   ? static_cast<size_t>(header_size_at + header_size - orders_at)
                                   : 0;
    std::fill(out.begin() + static_cast<ptrdiff_t>(orders_at + orders_held), out.end(), 0);
  }
  pad_name(&out, module_name_at, name_bytes_module);
  std::memcpy(out.data() + tracker_at, ft2_tracker, sizeof(ft2_tracker) - 1);
  put_le16(&out, version_at, ft2_version);
  put_le32(&out, header_size_at, ft2_header_size);
  out[flags_at] &= ft2_flag_bits;
  out[flags_at + 1] = 0;

  const uint16_t patterns = xm_read_u16(r, pattern_count_at);
  const uint16_t instruments = xm_read_u16(r, instrument_count_at);
  uint64_t at = header_size_at + header_size;
  for (uint32_t p = 0; p < patterns && xm_reader_has(r, at, 1); ++p) {
    const uint64_t bytes = uint64_t{xm_read_u32(r, at)} + xm_read_u16(r, at + pattern_packed_size_at);
    append(&out, copy_bytes(*r, at, bytes));
    at += bytes;
  }
  for (uint32_t i = 0; i < instruments && xm_reader_has(r, at, 1); ++i) {
    at = copy_instrument(r, at, &copy);
  }
  return copy;
}
