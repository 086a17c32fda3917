// The IT writer: a module image from an ItModule description, laid out as Impulse Tracker
// saves one (header, orders, offset tables, macros, message, instruments, sample headers,
// patterns, sample data).  No process-wide state.
#include "tools/it_writer.h"

#include <algorithm>
#include <cstring>

#include "tools/xm_writer.h"

namespace {

// The fixed fields fill 0x40 bytes, then come 64 channel pans and 64 channel volumes, which makes
// 0xC0; the orders start right after.
constexpr size_t header_bytes = 0xC0;
// Both instrument layouts fill this size. The newer one has three envelopes of 82 bytes from 0x130
// with four bytes left over; the older one has 200 bytes from 0x130 and 25 two-byte nodes, ending
// exactly at 0x22A.
constexpr size_t instrument_bytes = 0x22A;
constexpr size_t sample_header_bytes = 0x50;
// Six bytes of flags and positions plus 25 nodes of 3 bytes make 81; the last byte stays zero.
constexpr size_t envelope_bytes = 82;
constexpr size_t macro_bytes = 32;
constexpr size_t macro_count = 9 + 16 + 128;
constexpr size_t name_bytes = 26;
constexpr size_t file_name_bytes = 12;
constexpr uint8_t order_end = 255;

// Writes past the end grow the image, with zeros in the gap. Callers here reserve each record
// first, so their writes land inside it and move nothing that follows.
void put_u8(std::vector<uint8_t>* image, size_t at, uint8_t value) {
  if (image->size() <= at) image->resize(at + 1, 0);
  (*image)[at] = value;
}

// Writes exactly `room` bytes: longer text is cut and shorter text is padded with zeros. Text that
// fills the room gets no terminating zero, so a caller that needs one must pass a smaller room.
void put_text(std::vector<uint8_t>* image, size_t at, const std::string& text, size_t room) {
  for (size_t i = 0; i < room; ++i)
    put_u8(image, at + i, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void append_zeros(std::vector<uint8_t>* image, size_t bytes) {
  image->resize(image->size() + bytes, 0);
}

// ---- Compression: blocks of deltas, each at the narrowest width that holds it ----

struct BitWriter {
  // Bits go in lowest first, and a value may cross byte boundaries. After put(5, 3) the byte is
  // 0x05, and put(1, 1) then makes it 0x0D. Unused high bits of the last byte stay zero.
  std::vector<uint8_t> bytes;
  // The next free bit position in the last byte; 0 means that byte is full, or that there is none
  // yet, so the next bit starts a new one.
  uint32_t bit = 0;
  void put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (bit == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << bit);
      bit = (bit + 1) & 7;
    }
  }
};

// What differs between 8-bit and 16-bit compression. `top` is the widest code and the width each
// block starts at, `field` the bits that hold a new width after a narrow escape, `span` the number
// of escape codes at the middle widths, and `border_offset` places them around the middle of the
// code range.
struct Widths {
  int top;
  int field;
  uint32_t span;
  uint32_t border_offset;
  int value_bits;
};

// The code just below the escape codes, for widths from 7 to top - 1. With 16-bit values at width
// 7: 0xFFFF >> 10 is 63, less 8 gives 55, so codes 56 to 71 are escapes.
uint32_t border_of(const Widths& k, int width) {
  const uint32_t full = k.value_bits == 16 ? 0xFFFFu : 0xFFu;
  return (full >> (k.top - width)) - k.border_offset;
}

// True when `delta` can be written as a value at `width` (it fits and is no escape code).
bool fits(const Widths& k, int width, int32_t delta) {
  // A top-width value is written with its top bit clear and an escape with it set, so the two
  // cannot collide. This also guarantees that the width search in compress_block ends.
  if (width == k.top) return true;
  const int32_t low = -(1 << (width - 1));
  const int32_t high = (1 << (width - 1)) - 1;
  if (delta < low || delta > high) return false;
  const uint32_t code = static_cast<uint32_t>(delta) & ((1u << width) - 1);
  // Up to width 6 the single escape is the code of the most negative value, so width 1 holds just
  // 0 and width 2 holds -1 to 1.
  if (width <= 6) return code != (1u << (width - 1));
  // The escapes sit in the middle of the unsigned codes, which are the two extremes of the signed
  // range. At width 7 with 16-bit values, deltas 56 to 63 and -64 to -57 therefore need a wider
  // code.
  const uint32_t border = border_of(k, width);
  return !(code > border && code <= border + k.span);
}

// Writes the escape in the form that the current width demands, since a decoder is still reading
// at `from` bits. `from` and `to` must differ: below the top width, the stored number skips the
// current width, so widths above it are stored one lower.
void change_width(BitWriter* w, const Widths& k, int from, int to) {
  if (from <= 6) {
    // From width 5 to 6 with 16-bit values: the escape 16 in 5 bits, then stored width 5, less 1,
    // as 4 in 4 bits. The skip is what lets width 17 fit the field, as 15.
    w->put(1u << (from - 1), from);
    const int stored = to < from ? to : to - 1;
    w->put(static_cast<uint32_t>(stored - 1), k.field);
  } else if (from < k.top) {
    const int stored = to < from ? to : to - 1;
    // The stored width runs from 1 to `span`, so the sum covers exactly the codes that fits()
    // refuses as values.
    w->put(border_of(k, from) + static_cast<uint32_t>(stored), from);
  } else {
    // At the top width all other widths are narrower, so none needs skipping; the set top bit
    // marks the escape.
    w->put((1u << (k.top - 1)) | static_cast<uint32_t>(to - 1), k.top);
  }
}

// Picks the narrowest width for each delta on its own, without weighing the cost of the escape. A
// first 16-bit delta of 0 thus costs 17 bits to go from width 17 to 1, then one bit for the value.
std::vector<uint8_t> compress_block(const std::vector<int32_t>& deltas, const Widths& k) {
  BitWriter w;
  int width = k.top;
  for (int32_t delta : deltas) {
    int need = 1;
    while (!fits(k, need, delta)) ++need;
    if (need != width) {
      change_width(&w, k, width, need);
      width = need;
    }
    // At the top width the mask is one bit shorter than the code, which keeps a negative delta
    // from setting the escape bit.
    const uint32_t mask =
        width == k.top ? (k.value_bits == 16 ? 0xFFFFu : 0xFFu) : (1u << width) - 1;
    w.put(static_cast<uint32_t>(delta) & mask, width);
  }
  return w.bytes;
}

}  // namespace

// Each block is a two-byte length, low byte first and not counting itself, followed by its bit
// stream. Empty input gives empty output.
std::vector<uint8_t> it_compress(const std::vector<int16_t>& values, bool sixteen_bit,
                                 bool second_difference) {
  const Widths k = sixteen_bit ? Widths{17, 4, 16, 8, 16} : Widths{9, 3, 8, 4, 8};
  // Counted in values: both sizes make a full block 32768 bytes of uncompressed data.
  const size_t per_block = sixteen_bit ? 0x4000 : 0x8000;
  std::vector<uint8_t> out;
  for (size_t start = 0; start < values.size(); start += per_block) {
    const size_t end = std::min(values.size(), start + per_block);
    // The differences restart from zero in each block, as does the bit width, so a block can be
    // decoded without the one before it.
    std::vector<int32_t> deltas;
    int32_t previous = 0;
    int32_t previous_delta = 0;
    for (size_t i = start; i < end; ++i) {
      const int32_t value = values[i];
      int32_t delta = value - previous;
      // Values 10, 12, 14 give first differences 10, 2, 2 and second differences 10, -8, 0.
      // Wrapping loses nothing because a decoder adds in the same width: in 8 bits, 100 to -100 is
      // -200, stored as 56, and 100 + 56 wraps back to -100.
      int32_t coded = second_difference ? delta - previous_delta : delta;
      // Wrapped to the sample's width and read back signed.
      coded = sixteen_bit ? static_cast<int16_t>(coded) : static_cast<int8_t>(coded);
      deltas.push_back(coded);
      previous = value;
      previous_delta = delta;
    }
    std::vector<uint8_t> block = compress_block(deltas, k);
    const uint16_t size = static_cast<uint16_t>(block.size());
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Maps every key to its own note, so the sample is played without transposition across the whole
// keyboard.
void it_keyboard_fill(ItInstrumentText* instrument, uint8_t sample) {
  for (size_t key = 0; key < instrument->keyboard.size(); ++key)
    instrument->keyboard[key] = {static_cast<uint8_t>(key), sample};
}

// Cells are stored row by row, with it_writer_channels cells in each row; it_cell and pack_pattern
// rely on this order.
ItPattern it_pattern_make(uint16_t rows) {
  ItPattern pattern;
  pattern.rows = rows;
  pattern.cells.assign(static_cast<size_t>(rows) * it_writer_channels, ItCell{});
  return pattern;
}

// The indices count from zero and are not checked. The reference points into the pattern's vector,
// so resizing `cells` invalidates it.
ItCell& it_cell(ItPattern* pattern, int row, int channel) {
  return pattern->cells[static_cast<size_t>(row) * it_writer_channels + channel];
}

namespace {

// Packs the cells row by row, skipping empty ones. With `reuse` set, note 60 with instrument 1 on
// the first channel in three successive rows gives 81 03 3C 01, then 81 30, then just 01
// (hexadecimal), each row followed by a zero.
std::vector<uint8_t> pack_pattern(const ItPattern& pattern) {
  // Raw bytes replace the packed form entirely; the cells are then ignored.
  if (pattern.raw) return *pattern.raw;
  std::vector<uint8_t> out;
  // What a reader remembers for each channel. It lasts for the whole pattern, not one row, and
  // starts afresh with the next pattern. The starting note and volume are negative, so they match
  // no present field.
  struct Memory {
    bool any = false;
    uint8_t mask = 0;
    int16_t note = -2, volume = -2;
    int instrument = -1;
    int command = -1, param = -1;
  };
  Memory memory[it_writer_channels];
  for (int row = 0; row < pattern.rows; ++row) {
    for (int c = 0; c < it_writer_channels; ++c) {
      const size_t index = static_cast<size_t>(row) * it_writer_channels + c;
      // A pattern may hold fewer cells than its rows call for; the missing ones count as empty,
      // and each row still gets its end byte.
      if (index >= pattern.cells.size()) break;
      const ItCell& cell = pattern.cells[index];
      const bool has_note = cell.note >= 0;
      const bool has_instrument = cell.instrument != 0;
      const bool has_volume = cell.volume >= 0;
      // A parameter without a command still counts, so it is not lost.
      const bool has_command = cell.command != 0 || cell.param != 0;
      if (!has_note && !has_instrument && !has_volume && !has_command) continue;
      Memory& m = memory[c];
      uint8_t mask = 0;
      std::vector<uint8_t> fields;
      if (has_note) {
        // The low four mask bits announce a field that follows; the high four say that the
        // channel's last value is used again and no byte is written.
        if (pattern.reuse && m.note == cell.note) {
          mask |= 0x10;
        } else {
          mask |= 0x01;
          fields.push_back(static_cast<uint8_t>(cell.note));
          m.note = cell.note;
        }
      }
      if (has_instrument) {
        if (pattern.reuse && m.instrument == cell.instrument) {
          mask |= 0x20;
        } else {
          mask |= 0x02;
          fields.push_back(cell.instrument);
          m.instrument = cell.instrument;
        }
      }
      if (has_volume) {
        if (pattern.reuse && m.volume == cell.volume) {
          mask |= 0x40;
        } else {
          mask |= 0x04;
          fields.push_back(static_cast<uint8_t>(cell.volume));
          m.volume = cell.volume;
        }
      }
      if (has_command) {
        // Command and parameter share one mask bit, so a change in either writes both.
        if (pattern.reuse && m.command == cell.command && m.param == cell.param) {
          mask |= 0x80;
        } else {
          mask |= 0x08;
          fields.push_back(cell.command);
          fields.push_back(cell.param);
          m.command = cell.command;
          m.param = cell.param;
        }
      }
      // A mask equal to the channel's last one is left out, and the clear top bit of the channel
      // byte says so. Channels are stored from 1, which leaves 0 free to end a row.
      if (m.any && m.mask == mask) {
        out.push_back(static_cast<uint8_t>(c + 1));
      } else {
        out.push_back(static_cast<uint8_t>((c + 1) | 0x80));
        out.push_back(mask);
        m.mask = mask;
        m.any = true;
      }
      out.insert(out.end(), fields.begin(), fields.end());
    }
    out.push_back(0);
  }
  return out;
}

// The count byte can be overridden, so a description can state a count that differs from its
// nodes. Each node is a one-byte value, negative ones as two's complement, and then a 16-bit tick.
void write_envelope(std::vector<uint8_t>* image, size_t at, const ItEnvelopeText& envelope) {
  put_u8(image, at, envelope.flags);
  put_u8(image, at + 1, envelope.count.value_or(static_cast<uint8_t>(envelope.nodes.size())));
  put_u8(image, at + 2, envelope.loop_start);
  put_u8(image, at + 3, envelope.loop_end);
  put_u8(image, at + 4, envelope.sustain_start);
  put_u8(image, at + 5, envelope.sustain_end);
  for (size_t i = 0; i < envelope.nodes.size() && i < 25; ++i) {
    put_u8(image, at + 6 + 3 * i, static_cast<uint8_t>(envelope.nodes[i].value));
    xm_put_u16(image, at + 7 + 3 * i, envelope.nodes[i].tick);
  }
}

// Fills a record that the caller has already zeroed, so fields not written here stay zero. Names
// and the keyboard sit at the same offsets in both layouts; 120 pairs from 0x40 end at 0x130,
// where the envelopes begin.
void write_instrument(std::vector<uint8_t>* image, size_t at, const ItInstrumentText& ins,
                      bool old_layout) {
  put_text(image, at, "IMPI", 4);
  put_text(image, at + 4, ins.file_name, file_name_bytes);
  put_text(image, at + 0x20, ins.name, name_bytes);
  for (size_t key = 0; key < 120; ++key) {
    put_u8(image, at + 0x40 + 2 * key, ins.keyboard[key].first);
    put_u8(image, at + 0x41 + 2 * key, ins.keyboard[key].second);
  }
  // The older layout holds the volume envelope alone, spread over the record, and returns before
  // the pan, filter and pitch fields, some of whose offsets have other meanings here.
  if (old_layout) {
    const ItEnvelopeText& v = ins.volume;
    put_u8(image, at + 0x11, v.flags & 0x07);
    put_u8(image, at + 0x12, v.loop_start);
    put_u8(image, at + 0x13, v.loop_end);
    put_u8(image, at + 0x14, v.sustain_start);
    put_u8(image, at + 0x15, v.sustain_end);
    xm_put_u16(image, at + 0x18, static_cast<uint16_t>(ins.fadeout / 2));
    put_u8(image, at + 0x1A, ins.nna);
    // This layout's field is a plain on or off, so every non-zero `dct` becomes 1.
    put_u8(image, at + 0x1B, ins.dct != 0 ? 1 : 0);
    for (size_t i = 0; i < 200; ++i) put_u8(image, at + 0x130 + i, 0xFF);
    size_t i = 0;
    for (; i < v.nodes.size() && i < 25; ++i) {
      put_u8(image, at + 0x1F8 + 2 * i, static_cast<uint8_t>(v.nodes[i].tick));
      put_u8(image, at + 0x1F9 + 2 * i, static_cast<uint8_t>(v.nodes[i].value));
    }
    // Ends a node list that does not fill its 25 places; a full list has no room for the marker.
    if (i < 25) put_u8(image, at + 0x1F8 + 2 * i, 0xFF);
    return;
  }
  put_u8(image, at + 0x11, ins.nna);
  put_u8(image, at + 0x12, ins.dct);
  put_u8(image, at + 0x13, ins.dca);
  xm_put_u16(image, at + 0x14, ins.fadeout);
  put_u8(image, at + 0x16, static_cast<uint8_t>(ins.pitch_pan_separation));
  put_u8(image, at + 0x17, ins.pitch_pan_center);
  put_u8(image, at + 0x18, ins.global_volume);
  put_u8(image, at + 0x19, ins.pan);
  put_u8(image, at + 0x1A, ins.random_volume);
  put_u8(image, at + 0x1B, ins.random_pan);
  xm_put_u16(image, at + 0x1C, 0x0214);
  put_u8(image, at + 0x3A, ins.cutoff);
  put_u8(image, at + 0x3B, ins.resonance);
  put_u8(image, at + 0x3D, 0xFF);
  xm_put_u16(image, at + 0x3E, 0xFFFF);
  write_envelope(image, at + 0x130, ins.volume);
  write_envelope(image, at + 0x130 + envelope_bytes, ins.pan_envelope);
  write_envelope(image, at + 0x130 + 2 * envelope_bytes, ins.pitch);
}

// Stereo data is stored as the whole first channel and then the whole second one, not interleaved.
// Raw data bypasses every conversion.
std::vector<uint8_t> sample_bytes(const ItSampleText& s) {
  if (s.raw_data) return *s.raw_data;
  std::vector<uint8_t> out;
  const int channels = s.stereo ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    const std::vector<int16_t>& values = c == 0 ? s.values : s.second;
    // Compressed data is coded from the signed values directly; `is_signed` and `delta` do not
    // alter it.
    if (s.compression != ItCompression::none) {
      std::vector<uint8_t> stream =
          it_compress(values, s.sixteen_bit, s.compression == ItCompression::it215);
      out.insert(out.end(), stream.begin(), stream.end());
      continue;
    }
    // Declared inside the channel loop, so the second channel's deltas also start from zero.
    int32_t previous = 0;
    for (int16_t v : values) {
      int32_t value = v;
      // Shifts the signed range up to start at zero: in 8 bits, -128 becomes 0 and 0 becomes 128.
      // This comes before the delta, so differences are taken between the stored values.
      if (!s.is_signed) value += s.sixteen_bit ? 32768 : 128;
      int32_t stored = value;
      if (s.delta) {
        stored = value - previous;
        previous = value;
      }
      if (s.sixteen_bit) {
        out.push_back(static_cast<uint8_t>(stored & 0xFF));
        out.push_back(static_cast<uint8_t>((stored >> 8) & 0xFF));
      } else {
        out.push_back(static_cast<uint8_t>(stored & 0xFF));
      }
    }
  }
  return out;
}

uint8_t sample_flags(const ItSampleText& s) {
  if (s.flags) return *s.flags;
  // Bit 0 says that the sample has data; raw bytes count even when `values` is empty.
  uint8_t flags = s.values.empty() && !s.raw_data ? 0 : 0x01;
  if (s.sixteen_bit) flags |= 0x02;
  if (s.stereo) flags |= 0x04;
  if (s.compression != ItCompression::none) flags |= 0x08;
  if (s.loop) flags |= 0x10;
  if (s.sustain) flags |= 0x20;
  if (s.pingpong) flags |= 0x40;
  if (s.sustain_pingpong) flags |= 0x80;
  return flags;
}

}  // namespace

// Builds the image front to back. Offsets of later blocks are not yet known when the tables are
// laid down, so zeros are reserved and filled in as each block is placed. Positions are kept as
// indices, since growing the vector can move its storage.
std::vector<uint8_t> it_write(const ItModule* m, ItLayout* layout) {
  ItLayout local;
  ItLayout* out = layout != nullptr ? layout : &local;
  *out = ItLayout{};
  std::vector<uint8_t> image(header_bytes, 0);
  std::vector<uint8_t> orders = m->orders;
  if (m->end_marker && (orders.empty() || orders.back() != order_end)) orders.push_back(order_end);
  // The count overrides change just the header fields. Tables and blocks below follow the real
  // vector sizes, so a description can make the two disagree.
  const uint16_t order_count = m->order_count.value_or(static_cast<uint16_t>(orders.size()));
  const uint16_t instrument_count =
      m->instrument_count.value_or(static_cast<uint16_t>(m->instruments.size()));
  const uint16_t sample_count = m->sample_count.value_or(static_cast<uint16_t>(m->samples.size()));
  const uint16_t pattern_count =
      m->pattern_count.value_or(static_cast<uint16_t>(m->patterns.size()));
  // Content that is present sets its own bit, on top of those the description asks for.
  uint16_t special = m->special;
  if (!m->message.empty()) special |= 0x0001;
  if (m->history_entries) special |= 0x0002;
  if (m->macros) special |= 0x0008;

  put_text(&image, 0, "IMPM", 4);
  put_text(&image, 4, m->name, name_bytes);
  put_u8(&image, 0x1E, m->highlight_minor);
  put_u8(&image, 0x1F, m->highlight_major);
  xm_put_u16(&image, 0x20, order_count);
  xm_put_u16(&image, 0x22, instrument_count);
  xm_put_u16(&image, 0x24, sample_count);
  xm_put_u16(&image, 0x26, pattern_count);
  xm_put_u16(&image, 0x28, m->created_with);
  xm_put_u16(&image, 0x2A, m->compatible);
  xm_put_u16(&image, 0x2C, static_cast<uint16_t>(m->flags | (m->instruments.empty() ? 0 : 0x0004)));
  xm_put_u16(&image, 0x2E, special);
  put_u8(&image, 0x30, m->global_volume);
  put_u8(&image, 0x31, m->mix_volume);
  put_u8(&image, 0x32, m->speed);
  put_u8(&image, 0x33, m->tempo);
  put_u8(&image, 0x34, m->separation);
  put_u8(&image, 0x35, m->pitch_wheel_depth);
  for (int c = 0; c < 64; ++c) {
    put_u8(&image, 0x40 + c, m->channel_pan[c]);
    put_u8(&image, 0x80 + c, m->channel_volume[c]);
  }
  image.insert(image.end(), orders.begin(), orders.end());
  // With 3 orders, 1 instrument, 2 samples and 1 pattern, the tables start at 195, 199 and 207 and
  // end at 211.
  const size_t tables_at = image.size();
  const size_t instruments_table = tables_at;
  const size_t samples_table = instruments_table + 4 * m->instruments.size();
  const size_t patterns_table = samples_table + 4 * m->samples.size();
  append_zeros(&image, 4 * (m->instruments.size() + m->samples.size() + m->patterns.size()));
  if (m->history_entries) {
    const size_t at = image.size();
    append_zeros(&image, 2 + 8 * size_t{*m->history_entries});
    xm_put_u16(&image, at, *m->history_entries);
  }
  if (m->macros) {
    const size_t at = image.size();
    append_zeros(&image, macro_bytes * macro_count);
    for (size_t i = 0; i < m->macros->size() && i < macro_count; ++i)
      put_text(&image, at + macro_bytes * i, (*m->macros)[i], macro_bytes - 1);
  }
  // Caller-supplied bytes go in before the message and the instruments; `tables_end` counts them.
  image.insert(image.end(), m->after_tables.begin(), m->after_tables.end());
  out->tables_end = image.size();
  if (!m->message.empty()) {
    std::string text = m->message;
    std::replace(text.begin(), text.end(), '\n', '\r');
    // The length includes the closing zero. The offset must be taken before the text is appended,
    // while the image's end is still the text's start.
    xm_put_u16(&image, 0x36, static_cast<uint16_t>(text.size() + 1));
    xm_put_u32(&image, 0x38, static_cast<uint32_t>(image.size()));
    image.insert(image.end(), text.begin(), text.end());
    image.push_back(0);
  }
  for (size_t i = 0; i < m->instruments.size(); ++i) {
    const size_t at = image.size();
    out->instrument_offsets.push_back(at);
    xm_put_u32(&image, instruments_table + 4 * i, static_cast<uint32_t>(at));
    append_zeros(&image, instrument_bytes);
    write_instrument(&image, at, m->instruments[i], m->old_instruments);
  }
  for (size_t i = 0; i < m->samples.size(); ++i) {
    const size_t at = image.size();
    out->sample_header_offsets.push_back(at);
    xm_put_u32(&image, samples_table + 4 * i, static_cast<uint32_t>(at));
    // Only reserved here: the patterns come between these headers and the sample data, so the
    // headers are filled in by the last loop, once the data offsets are known.
    append_zeros(&image, sample_header_bytes);
  }
  for (size_t i = 0; i < m->patterns.size(); ++i) {
    const size_t at = image.size();
    out->pattern_offsets.push_back(at);
    xm_put_u32(&image, patterns_table + 4 * i, static_cast<uint32_t>(at));
    const std::vector<uint8_t> packed = pack_pattern(m->patterns[i]);
    append_zeros(&image, 8);
    // The length covers the packed bytes alone, not this 8-byte header, whose last four bytes stay
    // zero.
    xm_put_u16(&image, at, m->patterns[i].length.value_or(static_cast<uint16_t>(packed.size())));
    xm_put_u16(&image, at + 2, m->patterns[i].rows);
    image.insert(image.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < m->samples.size(); ++i) {
    const ItSampleText& s = m->samples[i];
    const size_t header = out->sample_header_offsets[i];
    const std::vector<uint8_t> data = sample_bytes(s);
    const size_t data_at = image.size();
    out->sample_data_offsets.push_back(data_at);
    image.insert(image.end(), data.begin(), data.end());
    put_text(&image, header, "IMPS", 4);
    put_text(&image, header + 4, s.file_name, file_name_bytes);
    put_u8(&image, header + 0x11, s.global_volume);
    put_u8(&image, header + 0x12, sample_flags(s));
    put_u8(&image, header + 0x13, s.volume);
    put_text(&image, header + 0x14, s.name, name_bytes);
    uint8_t convert = s.is_signed ? 0x01 : 0x00;
    // Second-difference compression sets the same bit as plain delta data, so a reader can tell
    // the two compressed forms apart.
    if (s.delta || s.compression == ItCompression::it215) convert |= 0x04;
    put_u8(&image, header + 0x2E, s.convert.value_or(convert));
    put_u8(&image, header + 0x2F, s.pan);
    // Counted in values of one channel, not bytes: 100 stereo 16-bit values per channel give 100
    // here and 400 bytes of uncompressed data.
    xm_put_u32(&image, header + 0x30, s.length.value_or(static_cast<uint32_t>(s.values.size())));
    xm_put_u32(&image, header + 0x34, s.loop_start);
    xm_put_u32(&image, header + 0x38, s.loop_end);
    xm_put_u32(&image, header + 0x3C, s.c5_speed);
    xm_put_u32(&image, header + 0x40, s.sustain_start);
    xm_put_u32(&image, header + 0x44, s.sustain_end);
    xm_put_u32(&image, header + 0x48, static_cast<uint32_t>(data_at));
    put_u8(&image, header + 0x4C, s.vibrato_speed);
    put_u8(&image, header + 0x4D, s.vibrato_depth);
    put_u8(&image, header + 0x4E, s.vibrato_rate);
    put_u8(&image, header + 0x4F, s.vibrato_wave);
  }
  // The trailer follows the last sample's data with nothing pointing to it; `end` includes it and
  // equals the image's size.
  image.insert(image.end(), m->trailer.begin(), m->trailer.end());
  out->end = image.size();
  return image;
}
